// Plain lines on standard output for the console commands, and the causes on standard error.
#include "support/console.h"

#include <cstdint>
#include <unistd.h>
#include <vector>

#include "support/display_width.h"
#include "support/io.h"
#include "support/utf8.h"

namespace {

// Process-wide because standard output is: a command's form for programs replaces its lines for
// people, all of them, wherever in the program they are written.
bool porcelain = false;

}  // namespace

// A failed write to standard output has no one left to tell; the command goes on regardless.
void ConsoleText(std::string_view text) {
  if (!porcelain) (void)WriteAll(STDOUT_FILENO, text.data(), text.size());
}

void UsePorcelain() { porcelain = true; }

void PorcelainLine(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  (void)WriteAll(STDOUT_FILENO, text.data(), text.size());
}

void ConsoleLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  ConsoleText(line);
}

namespace {

// What one stretch of outside text becomes on the terminal: a byte or a C1 character shown as
// escapes, or a character shown as it is, together with the marks that are drawn over it.
struct ShownPiece {
  std::size_t length;  // bytes of the text it stands for, at least 1
  std::size_t cells;   // columns it takes on the terminal
  bool escaped;        // shown as escapes of its bytes
};

constexpr std::size_t kEscapeCells = 4;  // a backslash and three octal digits

ShownPiece PieceAt(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  ShownPiece piece{1, 1, false};
  if (lead < 0x80) {
    if (lead < 32 || lead == 127) return {1, kEscapeCells, true};
  } else {
    const std::size_t length = MultiByteCharAt(text);
    if (length == 0) return {1, kEscapeCells, true};  // a byte that is part of no character
    const std::int32_t cp = DecodeUtf8Char(text.substr(0, length));
    if (cp <= 0x9F) return {length, length * kEscapeCells, true};  // a C1 control, its bytes shown
    piece = {length, static_cast<std::size_t>(CodePointWidth(cp)), false};
  }
  // Combining marks stay with the character they are drawn over, so that a cut never parts them.
  for (;;) {
    const std::size_t length = MultiByteCharAt(text.substr(piece.length));
    if (length == 0 || CodePointWidth(DecodeUtf8Char(text.substr(piece.length, length))) != 0) break;
    piece.length += length;
  }
  return piece;
}

void AppendShown(std::string& out, std::string_view text, const ShownPiece& piece) {
  const std::string_view bytes = text.substr(0, piece.length);
  if (!piece.escaped) {
    out.append(bytes);
    return;
  }
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    const char escape[] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                           static_cast<char>('0' + (byte & 7))};
    out.append(escape, sizeof escape);
  }
}

}  // namespace

std::string VisibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const ShownPiece piece = PieceAt(text.substr(i));
    AppendShown(out, text.substr(i), piece);
    i += piece.length;
  }
  return out;
}

std::string VisibleInColumns(std::string_view text, std::size_t cells) {
  std::vector<std::size_t> starts;
  std::vector<ShownPiece> pieces;
  std::size_t total = 0;
  for (std::size_t i = 0; i < text.size(); i += pieces.back().length) {
    starts.push_back(i);
    pieces.push_back(PieceAt(text.substr(i)));
    total += pieces.back().cells;
  }
  std::string out;
  std::size_t used = total;
  std::size_t first = 0;
  if (total > cells) {
    // The end of a long path says most about it: its first pieces give way to "..".
    out = "..";
    used = out.size();
    first = pieces.size();
    while (first > 0 && used + pieces[first - 1].cells <= cells) used += pieces[--first].cells;
  }
  for (std::size_t p = first; p < pieces.size(); ++p) AppendShown(out, text.substr(starts[p]), pieces[p]);
  out.append(cells > used ? cells - used : 0, ' ');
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
