// The console list line of the replace and extract commands around one entry's extraction.
#pragma once

#include <string_view>

// Writes the current archive entry into `destination`, showing "<label>" and destination + name
// fitted to 62 columns while it is written, then "OK", or "ERROR" and the error lines. 0 when the
// file was written, else the error number of the extraction (as the archive reader returns it).
[[nodiscard]] int ExtractEntryListed(std::string_view label, std::string_view destination);
