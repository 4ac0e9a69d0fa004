// The escapes of a field in a line of tab-separated fields.
#include "support/field_escape.h"

// Adds to what out already holds, so a line can be built field by field. UnescapeField must know
// the same three escapes.
void AppendEscapedField(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

// On failure out keeps the part decoded so far.
bool UnescapeField(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash that ends the text has nothing to escape.
    if (++i == text.size()) return false;
    const char next = text[i];
    if (next == 't') {
      out += '\t';
    } else if (next == 'n') {
      out += '\n';
    } else if (next == '\\') {
      out += '\\';
    } else {
      return false;
    }
  }
  return true;
}
