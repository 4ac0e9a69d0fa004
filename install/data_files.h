// Writes the chosen directories into the package's data files: tavrin.dat, mbases.dat, fbases.dat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
inline constexpr std::size_t RootDir = 17;
inline constexpr std::size_t DataDir = 98;
inline constexpr std::size_t LogsDir = 179;
inline constexpr std::size_t MsgBaseDir = 260;
inline constexpr std::size_t ThemeDir = 341;
inline constexpr std::size_t SemaphoreDir = 584;
inline constexpr std::size_t EchoInDir = 665;
inline constexpr std::size_t EchoUnsecureDir = 746;
inline constexpr std::size_t EchoOutDir = 827;
inline constexpr std::size_t Utf8Console = 1247;  // byte: 1 when the console speaks UTF-8
inline constexpr std::size_t LocalQwkDir = 4974;
inline constexpr std::size_t LocalQwkDirAgain = 5055;
// The head of the record that install replace reads for DataDir: every byte before the
// String[80] at 503 (that field and the one at 422 are left alone by the installer).
inline constexpr std::size_t ReplaceHeadSize = 503;
}  // namespace ConfigRecord

inline constexpr std::size_t kMsgBasePathOffset = 179;   // String[80] in each message base record
inline constexpr std::size_t kFileBaseNameOffset = 124;  // length byte + text: the base's name
inline constexpr std::size_t kFileBasePathOffset = 424;  // String[80]: where its files live

// Writes InstallDirs and the UTF-8 console flag into RootDir/tavrin.dat, DataDir/mbases.dat and
// DataDir/fbases.dat, in this order. Each file is read without following a link and must be a
// regular file with no other hard link; its updated bytes go into a new file that replaces it with
// the old one's mode bits and owner (support/replacement_file.h), so that nothing is ever written
// through a link or into a file linked elsewhere. Only the listed fields of whole records change;
// every other byte, and a trailing part of a record, stays. A file without a whole record is left
// alone. The first failure ends the update: 0, or its error number with that file in failedPath: of
// OpenRegularFile (ENOENT when a file is missing, which the archive always brings), ENODATA for a
// tavrin.dat shorter than its record, or of the read, the writing or the replacement. The files
// before it keep their updates; the one it happened in and those after it are unchanged.
[[nodiscard]] int UpdateDataFiles(bool utf8Console, std::string& failedPath);

// The message both install runs show for a failed update, with its cause on standard error.
inline constexpr std::string_view kDataFilesFailure = "Unable to update data files";
