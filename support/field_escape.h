// The escapes of a field in a line of tab-separated fields (a run's journal, the porcelain plan): a
// backslash, a tab and a line feed in it are written \\, \t and \n, so that every tab separates and
// every line feed ends a line.
#pragma once

#include <string>
#include <string_view>

// Appends `text` to `out`, escaped.
void AppendEscapedField(std::string& out, std::string_view text);
// The field's text unescaped into `out`; false for an escape the writer never makes, or a NUL byte.
bool UnescapeField(std::string_view text, std::string& out);
