// The groups a user really belongs to, for checking what he could do himself with his own identity.
#pragma once

#include <string_view>
#include <sys/types.h>
#include <vector>

// The groups of `user` as the local user database lists them (/etc/passwd and /etc/group, read
// directly: the released program is linked statically and has no name service to ask): his primary
// group first, then every group that names him as a member. A user the files do not know belongs to
// no group: the overflow group (65534) stands in as his primary one, so that a directory writable
// only by some group is never taken for his.
std::vector<gid_t> GroupsOf(uid_t user);

// The same, read from the given texts of the two files (for tests).
std::vector<gid_t> GroupsIn(std::string_view passwd, std::string_view group, uid_t user);
