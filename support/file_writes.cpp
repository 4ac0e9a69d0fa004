// What the files one run writes have in common.
#include "support/file_writes.h"

namespace {

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

FileWrites::FileWrites() : umask_(CurrentUmask()) {}

int FileWrites::ProtectionOf(const struct stat& file) const {
  for (const Protected& p : protected_) {
    if (p.device == file.st_dev && p.inode == file.st_ino) return p.code;
  }
  return 0;
}
