// Writes the chosen directories into the package's data files: tavrin.dat, mbases.dat, fbases.dat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "install/plan/install_plan.h"
#include "support/directory.h"
#include "support/failure.h"
#include "support/file_writes.h"
#include "support/version.h"

// The configuration record keeps the version (kInstallerVersion) in a String[8].
static_assert(kInstallerVersion.size() <= 8, "the version does not fit its field in tavrin.dat");

inline constexpr std::size_t kConfigRecordSize = 8192;
inline constexpr std::size_t kMsgBaseRecordSize = 768;
inline constexpr std::size_t kFileBaseRecordSize = 640;

// Offsets of the fields of the configuration record (the first record of tavrin.dat).
namespace ConfigRecord {
inline constexpr std::size_t Version = 0;  // String[8]
inline constexpr std::size_t Zero = 9;     // 32-bit, set to 0
// The directories' fields, as the plan's table gives them.
inline constexpr std::size_t RootDir = PlanDirectoryOf(DirBase::Root).configField;
inline constexpr std::size_t DataDir = PlanDirectoryOf(DirBase::Data).configField;
inline constexpr std::size_t LogsDir = PlanDirectoryOf(DirBase::Logs).configField;
inline constexpr std::size_t MsgBaseDir = PlanDirectoryOf(DirBase::MsgBase).configField;
inline constexpr std::size_t ThemeDir = PlanDirectoryOf(DirBase::Theme).configField;
inline constexpr std::size_t SemaphoreDir = PlanDirectoryOf(DirBase::Semaphore).configField;
inline constexpr std::size_t EchoInDir = PlanDirectoryOf(DirBase::EchoIn).configField;
inline constexpr std::size_t EchoUnsecureDir = PlanDirectoryOf(DirBase::EchoUnsecure).configField;
inline constexpr std::size_t EchoOutDir = PlanDirectoryOf(DirBase::EchoOut).configField;
inline constexpr std::size_t Utf8Console = 1247;  // byte: 1 when the console speaks UTF-8
inline constexpr std::size_t LocalQwkDir = PlanDirectoryOf(DirBase::LocalQwk).configField;
inline constexpr std::size_t LocalQwkDirAgain = PlanDirectoryOf(DirBase::LocalQwk).configFieldAgain;
// The head of the record that install replace reads for DataDir: every byte before the
// String[80] at 503 (that field and the one at 422 are left alone by the installer).
inline constexpr std::size_t ReplaceHeadSize = 503;
}  // namespace ConfigRecord

inline constexpr std::size_t kMsgBasePathOffset = 179;   // String[80] in each message base record
inline constexpr std::size_t kFileBaseNameOffset = 124;  // length byte + text: the base's name
inline constexpr std::size_t kFileBasePathOffset = 424;  // String[80]: where its files live

// Whether the console speaks UTF-8, as the configuration records it.
enum class Utf8Console { kNo, kYes };

// Writes the plan's directories and the UTF-8 console flag into tavrin.dat in `root`, and mbases.dat and
// fbases.dat in `data`, in this order. Each file is read without following a link and must be a
// regular file with no other hard link; its updated bytes go into a new file that replaces it with
// the old one's permission bits and owner (support/replacement_file.h), so that nothing is ever
// written through a link or into a file linked elsewhere. The new file keeps the old one's holes (a
// sparse file stays sparse, and the update needs about the room of what changes). Only the listed
// fields of whole records change; every other byte, and a trailing part of a record, stays. A file
// without a whole record is left alone.
// A missing file ends the update without a failure: the package can be configured later (the files
// before it keep their updates, those after it are left alone). Any other trouble with a file that
// is there is a failure naming it: one shorter than its record (kShortConfigRecord for tavrin.dat),
// a link, a file with other hard links, a read or write error. The files before it keep their
// updates; the one it happened in and those after it are unchanged.
// The new files are among the run's `writes`.
[[nodiscard]] Failure UpdateDataFiles(const Directory& root, const Directory& data, const InstallPlan& plan,
                                      Utf8Console utf8Console, FileWrites& writes);

// Whether the update reaches the data file `name`: every data file before it in the update's order
// (tavrin.dat in DirBase::Root, then mbases.dat and fbases.dat in DirBase::Data) is there, as
// there(dir, file) tells. A missing one ends the update, and the files after it are left as they
// are: without a tavrin.dat neither mbases.dat nor fbases.dat is updated. False for a name that is
// no data file.
bool UpdateReaches(std::string_view name, const std::function<bool(DirBase dir, std::string_view file)>& there);

// The same update made on the open file `fd` itself (an archive's copy of the data file `name`, not
// yet in place), so that the file put in place already holds its final bytes: a rerun whose update
// changes nothing then leaves the installed data file standing. Only for a file the update reaches
// (UpdateReaches). False when `name` is no data file or the update could not be made (the update
// step proper then tells why).
bool UpdateDataFileInPlace(int fd, std::string_view name, const InstallPlan& plan, Utf8Console utf8Console);

// The message both install runs show for a failed update, with its cause on standard error.
inline constexpr std::string_view kDataFilesFailure = "Unable to update data files";
