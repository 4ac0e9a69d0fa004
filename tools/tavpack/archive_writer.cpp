// Writes install archives: the header, then one entry (header and data) after another.
#include "tools/tavpack/archive_writer.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "support/io.h"
#include "support/unique_fd.h"
#include "tools/tavpack/pack_failure.h"
#include "tools/tavpack/tav_format.h"

// Writes an archive front to back through a replacement file: Create first, then any number of
// entries, then Finish, which commits it. Headers and in-memory data pass through AddRaw, while
// AddFile copies file contents itself. Failures met before the commit go through Abandoned, which
// gives up the unfinished file, so a caller only has to return them.
Failure ArchiveWriter::Abandoned(Failure failure) {
  file_.Abandon();
  return failure;
}

Failure ArchiveWriter::Create(const std::string& path) {
  path_ = path;
  std::string name;
  Failure failure = OpenParentDir(path, dir_, name);
  if (!failure) failure = file_.Create(dir_, name);
  if (failure) return Abandoned(failure);
  return AddRaw(EncodeArchiveHeader());
}

Failure ArchiveWriter::AddRaw(std::string_view bytes) {
  // No open file means a call out of order, for example before Create.
  if (file_.Fd() < 0) return Abandoned(Fail(EBADF, path_));
  if (!WriteAll(file_.Fd(), bytes.data(), bytes.size())) return Abandoned(Fail(errno, path_));
  return {};
}

Failure ArchiveWriter::AddHeader(std::string_view name, std::string_view section, bool executable, std::int64_t size,
                                 std::string_view label) {
  if (const std::string_view problem = EntryNameProblem(name); !problem.empty()) {
    return Abandoned(Fail(kUnusableName, std::string(label), InParentheses(problem)));
  }
  if (const std::string problem = SectionNameProblem(section); !problem.empty()) {
    return Abandoned(Fail(kUnusableSection, std::string(label), InParentheses(problem)));
  }
  // The limit has to be tested before the cast below, which would turn 2147483648 into a negative
  // size.
  if (size > kMaxEntrySize) return Abandoned(Fail(kEntryTooLarge, std::string(label)));
  EntryHeaderFields fields;
  fields.name = std::string(name);
  fields.size = static_cast<std::int32_t>(size);
  fields.executable = executable ? 1 : 0;
  fields.section = std::string(section);
  return AddRaw(EncodeEntryHeader(fields));
}

Failure ArchiveWriter::AddData(std::string_view name, std::string_view section, bool executable,
                               std::string_view data) {
  if (Failure f = AddHeader(name, section, executable, static_cast<std::int64_t>(data.size()), name); f) return f;
  return AddRaw(data);
}

Failure ArchiveWriter::AddFile(std::string_view name, std::string_view section, bool executable,
                               const std::string& source) {
  UniqueFd in;
  struct stat st {};
  if (Failure f = OpenRegularFile(source, ReadAccess::kFollowLinks, in, &st); f) return Abandoned(f);
  // The header goes out first and is not revisited, so the copy below must deliver exactly this
  // many bytes. AddHeader has already abandoned the archive if it fails.
  if (Failure f = AddHeader(name, section, executable, st.st_size, source); f) return f;
  // Exactly the size announced in the header, even if the file grows meanwhile.
  std::int64_t left = st.st_size;
  bool kernelCopy = true;
  // Static storage is shared by all writers in the process, so two AddFile calls must not run at
  // the same time.
  static char buffer[65536];
  while (left > 0) {
    if (kernelCopy) {
      // The null offsets make the call use and advance both files' own positions. The buffer loop
      // can therefore take over in the middle of a file, right where this stopped.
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
    // Never asks for more than is left: 70000 bytes go as 65536 and then 4464.
    const std::size_t chunk =
        left < static_cast<std::int64_t>(sizeof buffer) ? static_cast<std::size_t>(left) : sizeof buffer;
    const ssize_t got = ReadFull(in.Get(), buffer, chunk);
    if (got < 0) return Abandoned(Fail(errno, source));
    if (got == 0) break;
    if (!WriteAll(file_.Fd(), buffer, static_cast<std::size_t>(got))) return Abandoned(Fail(errno, path_));
    left -= got;
  }
  // Both loops' early ends come here: the source ran out before the announced size.
  if (left > 0) return Abandoned(Fail(kShrankWhilePacked, source));
  return {};
}

Failure ArchiveWriter::Finish() {
  if (file_.Fd() < 0) return Abandoned(Fail(EBADF, path_));
  return file_.Commit();
}
