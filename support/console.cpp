// Plain lines on standard output for the console commands.
#include "support/console.h"

#include <string>

#include "support/io.h"

// A failed write to standard output has no one left to tell; the command goes on regardless.
void ConsoleText(std::string_view text) { (void)WriteAll(1, text.data(), text.size()); }

void ConsoleLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  ConsoleText(line);
}
