// What the files one run writes have in common.
#include "support/file_writes.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// umask(2) tells the mask only by replacing it, so the old one is put back at once.
mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

FileWrites::FileWrites() : umask_(CurrentUmask()) {}

int FileWrites::ProtectionOf(const struct stat& file) const {
  for (const Protected& p : protected_) {
    // An inode number is unique only within its device, so both must match.
    if (p.device == file.st_dev && p.inode == file.st_ino) return p.code;
  }
  return 0;
}

bool FileWrites::InheritedOwner(const Directory& dir, uid_t& uid, gid_t& gid) {
  if (!inheritOwners_) return false;
  if (&dir != lastDir_ || dir.Fd() != lastFd_ || dir.Path() != lastPath_) {
    struct stat st {};
    if (::fstat(dir.Fd(), &st) != 0) return false;
    // An existing entry stays: the first owner seen holds for the whole run.
    const auto [it, fresh] = owners_.try_emplace({st.st_dev, st.st_ino}, Owner{st.st_uid != 0, st.st_uid, st.st_gid});
    lastDir_ = &dir;
    lastFd_ = dir.Fd();
    lastPath_ = dir.Path();
    lastOwner_ = it->second;
  }
  uid = lastOwner_.uid;
  gid = lastOwner_.gid;
  // False for a root-owned directory, though uid and gid are set.
  return lastOwner_.other;
}
