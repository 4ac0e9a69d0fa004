// Fuzzes the data file update on damaged data files: the input is both mbases.dat and fbases.dat
// (any length, any bytes: name length bytes up to 255, trailing parts of records), beside a valid
// tavrin.dat. Checks against its own reading of the record layouts that the update succeeds, that
// every whole record gets exactly its fields and every other byte stays, and that nothing but the
// three files is left in the directory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "install/plan/install_dirs.h"
#include "install/run/data_files.h"
#include "support/io.h"
#include "support/unique_fd.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_data_files: %s\n", what.c_str());
  std::abort();
}

// root/ holds tavrin.dat and data/, which holds the two list files.
struct Scratch {
  std::string root, data;
  InstallPlan plan{ChosenDirs{}};
  Scratch() {
    // Every run replaces files: on a memory file system, that costs no disk writes.
    std::string pattern = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/";
    pattern += "fuzz_data_files-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
    root = std::string(pattern) + "/";
    data = root + "data/";
    if (::mkdir(data.c_str(), 0755) != 0) Fail("mkdir");
    ChosenDirs chosen = DirsUnderRoot(root);
    chosen.DataDir = data;
    plan = InstallPlan(chosen);
  }
  ~Scratch() {
    for (const std::string& file : {data + "mbases.dat", data + "fbases.dat", root + "tavrin.dat"}) {
      ::unlink(file.c_str());
    }
    ::rmdir(data.c_str());
    ::rmdir(root.c_str());
  }
};

Scratch& Dirs() {
  static Scratch scratch;
  return scratch;
}

void Write(const std::string& path, const std::string& bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.Valid() || !WriteAll(fd.Get(), bytes.data(), bytes.size())) Fail("write " + path);
}

std::string Read(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) Fail("open " + path);
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ReadFull(fd.Get(), buffer, sizeof buffer);
    if (n < 0) Fail("read " + path);
    out.append(buffer, static_cast<std::size_t>(n));
    if (n < static_cast<ssize_t>(sizeof buffer)) return out;
  }
}

// Stores text as a String[80]: length byte, at most 80 characters, the rest of the field kept.
void Store(std::string& bytes, std::size_t at, const std::string& text) {
  const std::size_t length = text.size() < 80 ? text.size() : 80;
  bytes[at] = static_cast<char>(length);
  bytes.replace(at + 1, length, text, 0, length);
}

std::string ExpectedMessageBases(std::string bytes, const InstallPlan& plan) {
  for (std::size_t at = 0; at + kMsgBaseRecordSize <= bytes.size(); at += kMsgBaseRecordSize) {
    Store(bytes, at + kMsgBasePathOffset, plan.Dir(DirBase::MsgBase).Str());
  }
  return bytes;
}

std::string ExpectedFileBases(std::string bytes, const InstallPlan& plan) {
  for (std::size_t at = 0; at + kFileBaseRecordSize <= bytes.size(); at += kFileBaseRecordSize) {
    // The name's length byte may say anything up to 255; the record is long enough for all of it.
    const std::size_t length = static_cast<unsigned char>(bytes[at + kFileBaseNameOffset]);
    const std::string name = bytes.substr(at + kFileBaseNameOffset + 1, length);
    Store(bytes, at + kFileBasePathOffset, (plan.Root() + "files/" + name + "/").substr(0, 255));
  }
  return bytes;
}

void ExpectOnlyTheDataFiles(const std::string& dir, std::size_t count) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) Fail("opendir " + dir);
  std::size_t seen = 0;
  while (const dirent* e = ::readdir(handle)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") ++seen;
  }
  ::closedir(handle);
  if (seen != count) Fail("files left behind in " + dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const Scratch& dirs = Dirs();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string config(kConfigRecordSize + size % 7, 'c');
  Write(dirs.root + "tavrin.dat", config);
  Write(dirs.data + "mbases.dat", input);
  Write(dirs.data + "fbases.dat", input);

  Directory rootDir;
  Directory dataDir;
  if (OpenNamedDir(dirs.root, rootDir) || OpenNamedDir(dirs.data, dataDir)) Fail("cannot open the directories");
  FileWrites writes;
  if (const Failure f = UpdateDataFiles(rootDir, dataDir, dirs.plan, Utf8Console::kYes, writes); f) {
    Fail("update failed at " + f.path);
  }
  if (Read(dirs.data + "mbases.dat") != ExpectedMessageBases(input, dirs.plan)) Fail("mbases.dat");
  if (Read(dirs.data + "fbases.dat") != ExpectedFileBases(input, dirs.plan)) Fail("fbases.dat");
  const std::string updated = Read(dirs.root + "tavrin.dat");
  if (updated.size() != config.size() || updated.substr(kConfigRecordSize) != config.substr(kConfigRecordSize)) {
    Fail("tavrin.dat beyond its record");
  }
  ExpectOnlyTheDataFiles(dirs.data, 2);
  ExpectOnlyTheDataFiles(dirs.root, 2);
  return 0;
}
