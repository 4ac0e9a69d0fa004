// Writes install archives: the header, then one entry (header and data) after another.
#include "tools/tavpack/archive_writer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "support/io.h"
#include "support/unique_fd.h"
#include "tools/tavpack/tav_format.h"

bool ArchiveWriter::Fail(std::string& error, const std::string& what) {
  error = what;
  file_.Abandon();
  return false;
}

bool ArchiveWriter::Create(const std::string& path, std::string& error) {
  path_ = path;
  Directory dir;
  std::string name;
  Failure failure = OpenParentDir(path, dir, name);
  if (!failure) failure = file_.Create(dir, name);
  if (failure) return Fail(error, path + ": cannot create: " + std::string(ErrorReason(failure.code)));
  return AddRaw(EncodeArchiveHeader(), error);
}

bool ArchiveWriter::AddRaw(std::string_view bytes, std::string& error) {
  if (file_.Fd() < 0) return Fail(error, path_ + ": the archive is not open");
  if (!WriteAll(file_.Fd(), bytes.data(), bytes.size())) {
    return Fail(error, path_ + ": cannot write: " + std::strerror(errno));
  }
  return true;
}

bool ArchiveWriter::AddHeader(std::string_view name, std::string_view section, bool executable, std::int64_t size,
                              std::string_view label, std::string& error) {
  std::string problem(EntryNameProblem(name));
  if (problem.empty()) problem = SectionNameProblem(section);
  if (problem.empty() && size > kMaxEntrySize) problem = "larger than 2 GiB - 1 bytes";
  if (!problem.empty()) return Fail(error, std::string(label) + ": " + problem);
  EntryHeaderFields fields;
  fields.name = std::string(name);
  fields.size = static_cast<std::int32_t>(size);
  fields.executable = executable ? 1 : 0;
  fields.section = std::string(section);
  return AddRaw(EncodeEntryHeader(fields), error);
}

bool ArchiveWriter::AddData(std::string_view name, std::string_view section, bool executable, std::string_view data,
                            std::string& error) {
  return AddHeader(name, section, executable, static_cast<std::int64_t>(data.size()), name, error) &&
         AddRaw(data, error);
}

bool ArchiveWriter::AddFile(std::string_view name, std::string_view section, bool executable, const std::string& source,
                            std::string& error) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat st {};
  if (!in.Valid() || ::fstat(in.Get(), &st) != 0) {
    return Fail(error, source + ": cannot open: " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return Fail(error, source + ": not a regular file");
  if (!AddHeader(name, section, executable, st.st_size, source, error)) return false;
  // Exactly the size announced in the header, even if the file grows meanwhile.
  std::int64_t left = st.st_size;
  bool kernelCopy = true;
  static char buffer[65536];
  while (left > 0) {
    if (kernelCopy) {
      const ssize_t n = ::copy_file_range(in.Get(), nullptr, file_.Fd(), nullptr, static_cast<std::size_t>(left), 0);
      if (n > 0) {
        left -= n;
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      kernelCopy = false;  // not between these files: copy through the buffer from here on
      continue;
    }
    const std::size_t chunk =
        left < static_cast<std::int64_t>(sizeof buffer) ? static_cast<std::size_t>(left) : sizeof buffer;
    const ssize_t got = ReadFull(in.Get(), buffer, chunk);
    if (got < 0) return Fail(error, source + ": cannot read: " + std::strerror(errno));
    if (got == 0) break;
    if (!WriteAll(file_.Fd(), buffer, static_cast<std::size_t>(got))) {
      return Fail(error, path_ + ": cannot write: " + std::strerror(errno));
    }
    left -= got;
  }
  if (left > 0) return Fail(error, source + ": the file shrank while it was packed");
  return true;
}

bool ArchiveWriter::Finish(std::string& error) {
  if (file_.Fd() < 0) return Fail(error, path_ + ": the archive is not open");
  if (const Failure failure = file_.Commit(); failure) {
    return Fail(error, path_ + ": cannot put the archive in place: " + std::string(ErrorReason(failure.code)));
  }
  return true;
}
