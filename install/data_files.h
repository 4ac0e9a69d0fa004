// Writes the chosen directories into the package's data files: tavrin.dat, mbases.dat, fbases.dat.
#pragma once

#include <cstddef>
#include <cstdint>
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
// DataDir/fbases.dat, record by record in place; every other byte stays. Reports nothing: the
// first file that cannot be opened, read whole or written ends the update, leaving the records
// written so far and the files after it unchanged.
void UpdateDataFiles(bool utf8Console);
