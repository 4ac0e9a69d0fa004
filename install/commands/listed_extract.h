// The console list line of the replace and extract commands around one entry's extraction.
#pragma once

#include <string_view>
#include <vector>

#include "archive/install_archive.h"
#include "support/directory.h"
#include "support/failure.h"

// Whether the archive must be sound as a whole before anything is written (replace, which must not
// leave some programs new and some old), or each entry is taken as it comes (extract).
enum class WholeArchive { kChecked, kNotChecked };

// Opens the archive for the replace and extract commands, never to be written over by their
// `writes`. False when it cannot be used: "Unable to open install_data.tav" printed and the cause on
// standard error (for kChecked also a damaged or unsafe entry anywhere in it).
// With kChecked, `entries`, when given, receives every entry of the archive in its order.
[[nodiscard]] bool OpenArchiveListed(InstallArchive& archive, FileWrites& writes, WholeArchive whole,
                                     std::vector<ArchiveEntry>* entries = nullptr);

// Ends a listed walk and closes the archive. True when the walk failed, with its cause on standard
// error: only a walk that read the archive to its exact end has seen every entry.
[[nodiscard]] bool EndWalkListed(const ArchiveWalk& walk, InstallArchive& archive);

// Writes the walk's current entry into `dir`, showing the label and the file's path fitted to 62
// columns while it is written, then "OK", or "ERROR" and the error lines with the cause on standard
// error. The path is shown with visible escapes and fitted by the columns it takes on the terminal
// (VisibleInColumns). The failure is the extraction's.
[[nodiscard]] Failure ExtractEntryListed(ArchiveWalk& walk, std::string_view label, const Directory& dir,
                                         FileWrites& writes);

// The same line for `entry`, one the archive listed, written from the list into `dir`; or, when
// `write` is false (the file there already is the entry's), shown as done without writing it.
[[nodiscard]] Failure ExtractListedEntry(InstallArchive& archive, const ArchiveEntry& entry, std::string_view label,
                                         const Directory& dir, FileWrites& writes, bool write);

// The same line for the current entry when it is not to be written at all (`shownDir` is where it
// would have gone): it is passed over, the line ends in "ERROR" with the error lines, and the cause
// goes to standard error.
void RefuseEntryListed(ArchiveWalk& walk, std::string_view label, std::string_view shownDir, const Failure& cause);
