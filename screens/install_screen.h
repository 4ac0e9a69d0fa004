// The full-screen install run: progress lines, closing text, documents, and the end of the process.
#pragma once

#include <cstdint>
#include <string_view>

// Draws the progress line on `row` and extracts the section into the destination; a failure goes
// to FatalError ("Unable to find install_data.tav", "Unable to extract file ...").
void InstallSectionShown(std::uint8_t row, std::string_view progressText, std::string_view baseName,
                         std::string_view section, std::string_view destination);

// Installs into the directories the form chose, shows the closing text, copies the release
// documents, restores the terminal and ends the process with status 0 (or 1 through FatalError).
[[noreturn]] void RunInteractiveInstall();
