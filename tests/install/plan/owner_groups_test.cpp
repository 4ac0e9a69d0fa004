// The groups a user really belongs to, read from the user database's two files.
#include "install/plan/owner_groups.h"

#include <gtest/gtest.h>

namespace {

constexpr std::string_view kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "# a comment\n"
    "bbs:x:1001:1001:BBS account:/srv/bbs:/bin/sh\n"
    "ops:x:1002:50::/home/ops:/bin/sh\n"
    "broken:x:notanumber:1:::\n";
constexpr std::string_view kGroup =
    "root:x:0:\n"
    "staff:x:50:bbsx,ops\n"
    "bbs:x:1001:\n"
    "sysop:x:2000:ops,bbs\n"
    "wheel:x:10:bbs\n"
    "again:x:2000:bbs\n";

TEST(GroupsIn, PrimaryGroupFirstThenTheGroupsThatNameTheUser) {
  const struct {
    uid_t user;
    std::vector<gid_t> groups;
  } cases[] = {
      {1001, {1001, 2000, 10}},  // "bbsx" in staff is another name; sysop's 2000 counted once
      {1002, {50, 2000}},        // staff is his primary group, not listed twice
      {0, {0}},
      // Unknown, or a line that cannot be read: no group at all, the overflow group standing in.
      {4242, {65534}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("uid " + std::to_string(c.user));
    EXPECT_EQ(GroupsIn(kPasswd, kGroup, c.user), c.groups);
  }
  EXPECT_EQ(GroupsIn("", "", 0), std::vector<gid_t>{65534});
}

}  // namespace
