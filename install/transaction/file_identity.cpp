// What a journal records of a file.
#include "install/transaction/file_identity.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "support/content_hash.h"

namespace {

// A decimal number from the start of `text`, which then begins after it.
template <typename Number>
bool TakeNumber(std::string_view& text, Number& out, int base = 10) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  // On failure the text is left where it was. A minus sign is accepted for signed types, so
  // callers check the range themselves.
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.seconds = st.st_mtim.tv_sec;
  id.nanoseconds = st.st_mtim.tv_nsec;
  return id;
}

bool IdentityWithHash(int fd, const struct stat& st, FileIdentity& id, bool always) {
  // Filled before the hash is tried: on false the inode, size and time are there, with hashed
  // still false.
  id = IdentityOf(st);
  if (!S_ISREG(st.st_mode) || (!always && st.st_size > kHashedSize)) return true;
  if (!HashFileBytes(fd, st.st_size, id.hash)) return false;
  id.hashed = true;
  return true;
}

std::string IdentityText(const FileIdentity& id) {
  char text[96];
  if (id.hashed) {
    // The nanoseconds are padded to nine digits: 100 seconds and 7 nanoseconds read 100.000000007.
    std::snprintf(text, sizeof text, "%" PRIu64 ":%" PRId64 ":%" PRId64 ".%09" PRId64 ":%016" PRIx64, id.inode, id.size,
                  id.seconds, id.nanoseconds, id.hash);
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64 ":%" PRId64 ":%" PRId64 ".%09" PRId64 ":-", id.inode, id.size,
                  id.seconds, id.nanoseconds);
  }
  return text;
}

bool ParseIdentity(std::string_view text, FileIdentity& id) {
  // Parsed into a local, so a malformed text leaves the caller's identity as it was.
  FileIdentity out;
  if (!TakeNumber(text, out.inode) || !TakeChar(text, ':') || !TakeNumber(text, out.size) || out.size < 0 ||
      !TakeChar(text, ':') || !TakeNumber(text, out.seconds) || !TakeChar(text, '.') ||
      !TakeNumber(text, out.nanoseconds) || out.nanoseconds < 0 || out.nanoseconds > 999999999 ||
      !TakeChar(text, ':')) {
    return false;
  }
  if (text == "-") {
    id = out;
    return true;
  }
  // The length check holds the hash to full width, and the last test refuses a non-hex character,
  // where the number would stop early.
  if (text.size() != 16 || !TakeNumber(text, out.hash, 16) || !text.empty()) return false;
  out.hashed = true;
  id = out;
  return true;
}

bool IsRecordedFile(const struct stat& st, int fd, const FileIdentity& recorded) {
  // Both ways to a match need the same time, so this cheap test comes before anything that reads
  // the file.
  const bool sameTime = st.st_mtim.tv_sec == recorded.seconds && st.st_mtim.tv_nsec == recorded.nanoseconds;
  if (!sameTime) return false;
  if (st.st_ino == recorded.inode) return true;
  // With another inode only the bytes can tell, so a record without a hash or a file that is not
  // open never matches. Size goes first, which spares reading a file that cannot match.
  if (!recorded.hashed || st.st_size != recorded.size || fd < 0) return false;
  std::uint64_t hash = 0;
  return HashFileBytes(fd, st.st_size, hash) && hash == recorded.hash;
}
