// Plain lines on standard output for the console commands, and the causes on standard error.
#include "support/console.h"

#include <unistd.h>

#include "support/io.h"

// A failed write to standard output has no one left to tell; the command goes on regardless.
void ConsoleText(std::string_view text) { (void)WriteAll(STDOUT_FILENO, text.data(), text.size()); }

void ConsoleLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  ConsoleText(line);
}

std::string VisibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != 127 && (byte < 128 || byte > 159)) {
      out.push_back(c);
      continue;
    }
    const char escape[] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                           static_cast<char>('0' + (byte & 7))};
    out.append(escape, sizeof escape);
  }
  return out;
}

namespace {

// Process-wide because standard error is: while the full-screen installer owns the terminal, the
// causes wait here, and the path that gives the terminal back (also from a fatal signal's restore)
// releases them once, after the screen is gone.
bool causesHeld = false;
std::string heldCauses;

}  // namespace

void ReportCause(const Failure& failure) {
  std::string line = "install: ";
  if (!failure.path.empty()) line += VisibleText(failure.path) + ": ";
  line += ErrorReason(failure.code);
  if (!failure.detail.empty()) line.append(" ").append(VisibleText(failure.detail));
  line += "\n";
  if (causesHeld) {
    heldCauses += line;
    return;
  }
  (void)WriteAll(STDERR_FILENO, line.data(), line.size());
}

void HoldCauses() { causesHeld = true; }

void ReleaseCauses() {
  causesHeld = false;
  (void)WriteAll(STDERR_FILENO, heldCauses.data(), heldCauses.size());
  heldCauses.clear();
}

void ReportConsoleFailure(const Failure& failure) {
  if (!failure.message.empty()) ConsoleLine(failure.message);
  ReportCause(failure);
}
