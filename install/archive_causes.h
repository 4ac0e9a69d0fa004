// The causes of the archive's failures, one line each on standard error, told by the install code
// that knows the paths (the reader itself prints nothing).
#pragma once

#include <string_view>

// The archive could not be opened: "install: install_data.tav: No such file or directory", or
// "...: not an install archive" when its header is damaged or not an install archive's.
void ReportOpenCause(int error);

// The current entry could not be written into `destination`: the file's path and the reason, such
// as "install: /srv/bbs/data/prompts.dat: No space left on device", "...: unsafe name, not written
// (the name contains '/')" or "...: damaged archive entry" (a negative size, data cut short).
void ReportEntryCause(std::string_view destination, int error);

// Closes the archive once NextEntry() has returned false. 0 when the walk read the archive to its
// exact end; else its error number (ArchiveWalkError), with the cause on standard error:
// "install: install_data.tav: damaged archive", or the read error ("...: Input/output error").
[[nodiscard]] int EndArchiveWalk();
