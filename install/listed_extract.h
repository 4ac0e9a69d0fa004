// The console list line of the replace and extract commands around one entry's extraction.
#pragma once

#include <string_view>

// Writes the current archive entry into `destination`, showing "<label>" and destination + name
// fitted to 62 columns while it is written, then "OK", or "ERROR" and the error lines with the
// cause on standard error. The path is shown with visible escapes (VisibleText) and fitted by what
// is shown. 0 when the file was written, else the error number of the extraction (as the archive
// reader returns it).
[[nodiscard]] int ExtractEntryListed(std::string_view label, std::string_view destination);

// The same line for the current entry when it is not to be written at all: it is passed over and
// the line ends in "ERROR" with the error lines. The caller tells the cause.
void RefuseEntryListed(std::string_view label, std::string_view destination);
