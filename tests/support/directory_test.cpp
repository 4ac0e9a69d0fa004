// The walk of a named directory's path (support/directory.h): as given, "." and ".." included, through
// the links that root or the running user made, never through one another user made.
#include "support/directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/harness/root_only.h"
#include "tests/harness/temp_dir.h"

namespace {

constexpr uid_t kOtherUser = 65534;

// The device and inode of what the open directory is.
std::pair<dev_t, ino_t> Identity(const Directory& dir) {
  struct stat st {};
  fstat(dir.Fd(), &st);
  return {st.st_dev, st.st_ino};
}

std::pair<dev_t, ino_t> Identity(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return {st.st_dev, st.st_ino};
}

TEST(OpenNamedDir, FollowsTrustedLinksAsTheKernelWould) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "a/b").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "c").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("a/b", (dir / "link").c_str()), 0);                    // relative, from its directory
  ASSERT_EQ(::symlink((dir / "link").c_str(), (dir / "c/abs").c_str()), 0);  // absolute, to another link
  Directory out;
  ASSERT_FALSE(OpenNamedDir(dir / "link", out));
  EXPECT_EQ(Identity(out), Identity(dir / "a/b"));
  EXPECT_EQ(out.Path(), dir / "link/");
  // ".." after a link is the parent of where the link led, as for the kernel.
  ASSERT_FALSE(OpenNamedDir(dir / "c/abs/../", out));
  EXPECT_EQ(Identity(out), Identity(dir / "a"));
  ASSERT_FALSE(OpenNamedDir(dir / "./c//./", out));
  EXPECT_EQ(Identity(out), Identity(dir / "c"));

  // What stops the path names the whole path, as the operator gave it.
  WriteFileOrFail(dir / "file", "");
  ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
  const struct {
    std::string path;
    int code;
  } failures[] = {{dir / "missing/x", ENOENT},
                  {dir / "file/x/", kNotADirectory},
                  {dir / "file", kNotADirectory},
                  {dir / "loop/", ELOOP}};
  for (const auto& f : failures) {
    const Failure failure = OpenNamedDir(f.path, out);
    EXPECT_EQ(failure.code, f.code) << f.path;
    EXPECT_EQ(failure.path, f.path.ends_with('/') ? f.path.substr(0, f.path.size() - 1) : f.path);
  }
}

TEST(OpenNamedDir, RefusesALinkAnotherUserMadeAnywhereOnThePath) {
  if (::geteuid() != 0) return SkipRootOnly("a link of another user needs root to make");
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "real/sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "foreign").c_str()), 0);
  ASSERT_EQ(::lchown((dir / "foreign").c_str(), kOtherUser, kOtherUser), 0);
  // Root's own link to a path that goes through the other user's link.
  ASSERT_EQ(::symlink((dir / "foreign/sub").c_str(), (dir / "trusted").c_str()), 0);
  Directory out;
  for (const std::string& path : {dir / "foreign", dir / "foreign/sub/", dir / "foreign/../foreign/sub"}) {
    const Failure failure = OpenNamedDir(path, out);
    EXPECT_EQ(failure.code, kForeignSymbolicLink) << path;
    EXPECT_EQ(failure.path, dir / "foreign") << path;
  }
  const Failure throughTrusted = OpenNamedDir(dir / "trusted/", out);
  EXPECT_EQ(throughTrusted.code, kForeignSymbolicLink);
  EXPECT_EQ(throughTrusted.path, dir / "trusted");
  // The same directories reached without that link open.
  ASSERT_FALSE(OpenNamedDir(dir / "real/sub", out));
}

}  // namespace
