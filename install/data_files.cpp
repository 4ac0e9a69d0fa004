// Writes the chosen directories into the package's data files.
#include "install/data_files.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "install/install_dirs.h"
#include "support/io.h"
#include "support/string_field.h"
#include "support/strings.h"
#include "support/unique_fd.h"

namespace {

// One whole record at its offset; a short count is a failure.
bool ReadRecord(int fd, std::uint8_t* record, std::size_t size, off_t at) {
  return ReadFullAt(fd, record, size, at) == static_cast<ssize_t>(size);
}

bool WriteRecord(int fd, const std::uint8_t* record, std::size_t size, off_t at) {
  return WriteAllAt(fd, record, size, at);
}

// An existing data file, opened for reading and writing.
UniqueFd OpenDataFile(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
}

bool UpdateConfig(bool utf8Console) {
  UniqueFd fd = OpenDataFile(InstallDirs.RootDir.Str() + "tavrin.dat");
  if (!fd.Valid()) return false;
  std::uint8_t record[kConfigRecordSize];
  if (!ReadRecord(fd.Get(), record, sizeof record, 0)) return false;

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

  return WriteRecord(fd.Get(), record, sizeof record, 0) && fd.Reset();
}

// Rewrites every whole record of a list file; `update` changes one record in memory.
template <std::size_t RecordSize, typename Update>
bool UpdateRecords(const std::string& path, Update update) {
  UniqueFd fd = OpenDataFile(path);
  if (!fd.Valid()) return false;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return false;
  // A trailing part of a record is neither read nor changed.
  const off_t records = st.st_size / static_cast<off_t>(RecordSize);
  std::uint8_t record[RecordSize];
  for (off_t i = 0; i < records; ++i) {
    const off_t at = i * static_cast<off_t>(RecordSize);
    if (!ReadRecord(fd.Get(), record, RecordSize, at)) return false;
    update(record);
    if (!WriteRecord(fd.Get(), record, RecordSize, at)) return false;
  }
  return fd.Reset();
}

}  // namespace

void UpdateDataFiles(bool utf8Console) {
  if (!UpdateConfig(utf8Console)) return;
  const std::string dataDir = InstallDirs.DataDir.Str();
  const bool messageBases = UpdateRecords<kMsgBaseRecordSize>(dataDir + "mbases.dat", [](std::uint8_t* record) {
    StoreStringField(record, kMsgBasePathOffset, kDirCapacity, InstallDirs.MsgBaseDir);
  });
  if (!messageBases) return;
  UpdateRecords<kFileBaseRecordSize>(dataDir + "fbases.dat", [](std::uint8_t* record) {
    const std::string_view name = StringFieldText(record + kFileBaseNameOffset, kBoundedMax);
    const std::string path = Bounded(InstallDirs.RootDir.Str() + "files" + "/" + std::string(name) + "/");
    StoreStringField(record, kFileBasePathOffset, kDirCapacity, path);
  });
}
