// Writes the chosen directories into the package's data files.
#include "install/data_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "install/install_dirs.h"
#include "support/files.h"
#include "support/io.h"
#include "support/replacement_file.h"
#include "support/string_field.h"
#include "support/strings.h"
#include "support/unique_fd.h"

namespace {

constexpr std::size_t kRewriteBufferSize = 32768;

void UpdateConfigRecord(std::uint8_t* record, bool utf8Console) {
  const InstallDirSet& d = InstallDirs;
  StoreStringField(record, ConfigRecord::Version, 8, kInstallerVersion);
  std::memset(record + ConfigRecord::Zero, 0, 4);
  const struct {
    std::size_t at;
    const DirString& dir;
  } fields[] = {
      {ConfigRecord::RootDir, d.RootDir},
      {ConfigRecord::DataDir, d.DataDir},
      {ConfigRecord::LogsDir, d.LogsDir},
      {ConfigRecord::MsgBaseDir, d.MsgBaseDir},
      {ConfigRecord::ThemeDir, d.ThemeDir},
      {ConfigRecord::SemaphoreDir, d.SemaphoreDir},
      {ConfigRecord::EchoInDir, d.EchoInDir},
      {ConfigRecord::EchoUnsecureDir, d.EchoUnsecureDir},
      {ConfigRecord::EchoOutDir, d.EchoOutDir},
      {ConfigRecord::LocalQwkDir, d.LocalQwkDir},
      {ConfigRecord::LocalQwkDirAgain, d.LocalQwkDir},
  };
  for (const auto& field : fields) StoreStringField(record, field.at, kDirCapacity, field.dir);
  record[ConfigRecord::Utf8Console] = utf8Console ? 1 : 0;
}

void UpdateMsgBaseRecord(std::uint8_t* record) {
  StoreStringField(record, kMsgBasePathOffset, kDirCapacity, InstallDirs.MsgBaseDir);
}

void UpdateFileBaseRecord(std::uint8_t* record) {
  const std::string_view name = StringFieldText(record + kFileBaseNameOffset, kBoundedMax);
  const std::string path = Bounded(InstallDirs.RootDir.Str() + "files" + "/" + std::string(name) + "/");
  StoreStringField(record, kFileBasePathOffset, kDirCapacity, path);
}

// Rewrites a data file through a new one that replaces it: its first `limit` whole records changed
// by update(record), every other byte copied. A file without a whole record stays as it is, unless
// it needs one (ENODATA).
template <typename Update>
int RewriteRecords(const std::string& path, std::size_t recordSize, std::size_t limit, bool needsRecord,
                   Update update) {
  UniqueFd in;
  struct stat st {};
  if (const int error = OpenRegularFile(path, ReadAccess::kOwnFileOnly, in, &st); error != 0) return error;
  const off_t records = st.st_size / static_cast<off_t>(recordSize);
  if (records == 0) return needsRecord ? ENODATA : 0;

  // The new file carries the mode bits and owner of the file that was read, not of whatever might
  // stand at the name by now.
  ReplacementFile out;
  if (const int error = out.Create(path, ReplacementFile::Devices::kReplaced); error != 0) return error;
  out.SetMode(st.st_mode & 07777);
  out.SetOwner(st.st_uid, st.st_gid);

  std::uint8_t buffer[kRewriteBufferSize];
  const std::size_t chunk = sizeof buffer / recordSize * recordSize;  // whole records
  std::size_t changed = 0;
  for (;;) {
    const ssize_t got = ReadFull(in.Get(), buffer, chunk);
    if (got < 0) return errno;
    const std::size_t whole = std::min(static_cast<std::size_t>(got) / recordSize, limit - changed);
    for (std::size_t i = 0; i < whole; ++i) update(buffer + i * recordSize);
    changed += whole;
    if (!WriteAll(out.Fd(), buffer, static_cast<std::size_t>(got))) return errno;
    if (static_cast<std::size_t>(got) < chunk) break;
  }
  if (needsRecord && changed == 0) return ENODATA;  // it was cut short while being read
  return out.Commit();
}

}  // namespace

int UpdateDataFiles(bool utf8Console, std::string& failedPath) {
  constexpr std::size_t kAll = static_cast<std::size_t>(-1);
  const std::string config = InstallDirs.RootDir.Str() + "tavrin.dat";
  const std::string messageBases = InstallDirs.DataDir.Str() + "mbases.dat";
  const std::string fileBases = InstallDirs.DataDir.Str() + "fbases.dat";
  int error = RewriteRecords(config, kConfigRecordSize, 1, true,
                             [&](std::uint8_t* record) { UpdateConfigRecord(record, utf8Console); });
  if (error != 0) {
    failedPath = config;
    return error;
  }
  error = RewriteRecords(messageBases, kMsgBaseRecordSize, kAll, false, UpdateMsgBaseRecord);
  if (error != 0) {
    failedPath = messageBases;
    return error;
  }
  error = RewriteRecords(fileBases, kFileBaseRecordSize, kAll, false, UpdateFileBaseRecord);
  if (error != 0) failedPath = fileBases;
  return error;
}
