// The list lines that install extract and install replace print for each entry, as the tests expect them.
#pragma once

#include <string>

// The label ("Extracting: " or "Replacing: "), the path padded with blanks to 62 columns or, when
// longer, ".." and its last 60 characters, then the result ("OK" or "ERROR") and a line feed.
inline std::string ExpectedListLine(const std::string& label, const std::string& path, const std::string& result) {
  const std::string shown =
      path.size() <= 62 ? path + std::string(62 - path.size(), ' ') : ".." + path.substr(path.size() - 60);
  return label + shown + result + "\n";
}

// The lines that follow a list line ending in ERROR.
inline const std::string kExpectedEntryError = "\nError occured extracting file. Disk full or access denied?\n\n";
