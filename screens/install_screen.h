// The full-screen install run: progress lines, closing text, documents.
#pragma once

#include <cstdint>
#include <string_view>

// Draws the progress line on `row` and extracts the section into the destination; a failure goes
// to FatalError ("Unable to find install_data.tav", "Unable to extract file ..."). 0, or the error
// number of the failure (support/files.h) once the error box has been shown.
[[nodiscard]] int InstallSectionShown(std::uint8_t row, std::string_view progressText, std::string_view baseName,
                                      std::string_view section, std::string_view destination);

// Installs into the directories the form chose, shows the closing text, copies the release
// documents and changes to the root directory. Returns the exit status for RunInteractiveMode,
// which then restores the terminal: 0, or kFatalErrorStatus after FatalError.
[[nodiscard]] int RunInteractiveInstall();
