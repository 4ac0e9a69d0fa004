// Writes the chosen directories into the package's data files.
#include "install/run/data_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "install/plan/install_plan.h"
#include "install/plan/tree_layout.h"
#include "support/files.h"
#include "support/io.h"
#include "support/open_file_ops.h"
#include "support/replacement_file.h"
#include "support/string_field.h"
#include "support/strings.h"
#include "support/unique_fd.h"

namespace {

constexpr std::size_t kRewriteBufferSize = 32768;

void UpdateConfigRecord(std::uint8_t* record, const InstallPlan& plan, Utf8Console utf8Console) {
  StoreStringField(record, ConfigRecord::Version, 8, kInstallerVersion);
  std::memset(record + ConfigRecord::Zero, 0, 4);
  for (const PlanDirectory& dir : kPlanDirectories) {
    StoreStringField(record, dir.configField, kDirCapacity, plan.Dir(dir.base));
    if (dir.configFieldAgain != 0) StoreStringField(record, dir.configFieldAgain, kDirCapacity, plan.Dir(dir.base));
  }
  record[ConfigRecord::Utf8Console] = utf8Console == Utf8Console::kYes ? 1 : 0;
}

void UpdateMsgBaseRecord(std::uint8_t* record, const InstallPlan& plan) {
  StoreStringField(record, kMsgBasePathOffset, kDirCapacity, plan.Dir(DirBase::MsgBase));
}

void UpdateFileBaseRecord(std::uint8_t* record, const InstallPlan& plan) {
  const std::string_view name = StringFieldText(record + kFileBaseNameOffset, kBoundedMax);
  const std::string path = Bounded(plan.Root() + "files" + "/" + std::string(name) + "/");
  StoreStringField(record, kFileBasePathOffset, kDirCapacity, path);
}

// Changes the first `limit` whole records of the `records` in `in` by update(record), writing them
// to `out` at the same offsets. 0, the errno of a failed read or write, or `shortCode` (else
// kChangedWhileCopied) for a file that ended early.
template <typename Update>
int UpdateRecords(int in, int out, off_t records, std::size_t recordSize, std::size_t limit, int shortCode,
                  Update update) {
  std::uint8_t buffer[kRewriteBufferSize];
  const std::size_t chunk = sizeof buffer / recordSize * recordSize;  // whole records
  const std::size_t total = std::min(static_cast<std::size_t>(records), limit);
  for (std::size_t done = 0; done < total;) {
    const std::size_t count = std::min(chunk / recordSize, total - done);
    const off_t at = static_cast<off_t>(done * recordSize);
    const std::size_t bytes = count * recordSize;
    const ssize_t got = ReadFullAt(in, buffer, bytes, at);
    if (got < 0) return errno;
    if (static_cast<std::size_t>(got) != bytes) return shortCode != 0 ? shortCode : kChangedWhileCopied;
    for (std::size_t i = 0; i < count; ++i) update(buffer + i * recordSize);
    if (::pwrite(out, buffer, bytes, at) != static_cast<ssize_t>(bytes)) return errno == 0 ? EIO : errno;
    done += count;
  }
  return 0;
}

// Rewrites a data file through a new one that replaces it: its first `limit` whole records changed
// by update(record), every other byte and every hole kept. A file without a whole record stays as
// it is, unless it needs one (`shortCode`).
template <typename Update>
Failure RewriteRecords(const Directory& dir, std::string_view name, std::size_t recordSize, std::size_t limit,
                       int shortCode, FileWrites& writes, Update update) {
  const std::string shown = dir.PathOf(name);
  UniqueFd in;
  struct stat st {};
  if (Failure f = OpenRegularFile(dir, name, ReadAccess::kOwnFileOnly, in, &st); f) return f;
  const off_t records = st.st_size / static_cast<off_t>(recordSize);
  if (records == 0) return shortCode == 0 ? Failure{} : Fail(shortCode, shown);

  // The new file carries the owner and permission bits of the file that was read, not of whatever
  // might stand at the name by now.
  ReplacementFile out(writes);
  if (Failure f = out.Create(dir, name, ReplacementFile::Devices::kReplaced); f) return f;
  out.SetMode(st.st_mode & 07777);
  out.SetOwner(st.st_uid, st.st_gid);
  // Written in place, the file already holds its old bytes.
  if (!out.WritesInPlace()) {
    if (const int error = CopySparse(in.Get(), out.Fd(), st.st_size); error != 0) return Fail(error, shown);
  }

  if (const int error = UpdateRecords(in.Get(), out.Fd(), records, recordSize, limit, shortCode, update); error != 0) {
    return Fail(error, shown);
  }
  // A file written in place ends where its position stands.
  if (::lseek(out.Fd(), st.st_size, SEEK_SET) != st.st_size) return Fail(errno, shown);
  return out.Commit();
}

// The data files in the order of the update, and how each is updated.
struct DataFile {
  DirBase dir;  // DirBase::Root or DirBase::Data
  std::string_view name;
  std::size_t recordSize;
  std::size_t limit;  // the whole records updated, from the first
  int shortCode;      // for a file that must hold a whole record
  void (*update)(std::uint8_t*, const InstallPlan&, Utf8Console);
};
constexpr std::size_t kAll = static_cast<std::size_t>(-1);
constexpr DataFile kDataFiles[] = {
    {DirBase::Root, kConfigFile, kConfigRecordSize, 1, kShortConfigRecord, UpdateConfigRecord},
    {DirBase::Data, kMsgBasesFile, kMsgBaseRecordSize, kAll, 0,
     [](std::uint8_t* r, const InstallPlan& p, Utf8Console) { UpdateMsgBaseRecord(r, p); }},
    {DirBase::Data, kFileBasesFile, kFileBaseRecordSize, kAll, 0,
     [](std::uint8_t* r, const InstallPlan& p, Utf8Console) { UpdateFileBaseRecord(r, p); }},
};

}  // namespace

Failure UpdateDataFiles(const Directory& root, const Directory& data, const InstallPlan& plan, Utf8Console utf8Console,
                        FileWrites& writes) {
  for (const DataFile& file : kDataFiles) {
    const Directory& dir = file.dir == DirBase::Root ? root : data;
    const Failure failure = RewriteRecords(dir, file.name, file.recordSize, file.limit, file.shortCode, writes,
                                           [&](std::uint8_t* record) { file.update(record, plan, utf8Console); });
    // A data file the package does not have yet is no failure: it can be configured later.
    if (failure.code == ENOENT && failure.path == dir.PathOf(file.name)) return {};
    if (failure) return failure;
  }
  return {};
}

bool UpdateReaches(std::string_view name, const std::function<bool(DirBase dir, std::string_view file)>& there) {
  for (const DataFile& file : kDataFiles) {
    if (file.name == name) return true;
    if (!there(file.dir, file.name)) return false;
  }
  return false;
}

bool UpdateDataFileInPlace(int fd, std::string_view name, const InstallPlan& plan, Utf8Console utf8Console) {
  const DataFile* file =
      std::find_if(std::begin(kDataFiles), std::end(kDataFiles), [&](const DataFile& f) { return f.name == name; });
  if (file == std::end(kDataFiles)) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const off_t records = st.st_size / static_cast<off_t>(file->recordSize);
  if (records == 0 && file->shortCode != 0) return false;
  return UpdateRecords(fd, fd, records, file->recordSize, file->limit, 0,
                       [&](std::uint8_t* r) { file->update(r, plan, utf8Console); }) == 0;
}
