// The routines the front ends fill the chosen directories with (install/plan/install_plan.h).
#pragma once

#include <string>
#include <string_view>

#include "install/plan/install_plan.h"

// The text ending in '/' ("/" for the empty text); only '/' counts as a separator here.
std::string WithTrailingSlash(std::string_view text);

// A directory of the tree as the data files record it and the package appends names to it: ending
// in '/', which is appended to anything else (/srv/r\ gives /srv/r\/: a final backslash is part
// of the last name, as the file system sees it, not a separator). Not cut.
std::string EndInSlash(std::string_view dir);

// The path with oldRoot at its start replaced by newRoot (cut to 255); a path that does not begin
// with the old root is returned unchanged.
std::string RerootPath(std::string_view path, std::string_view oldRoot, std::string_view newRoot);

// A relative directory made absolute against the working directory ("bbs/" in /srv gives
// "/srv/bbs/"), so that it means the same after a change of directory; an absolute one unchanged.
// Where the working directory cannot be named (it was removed), the directory stays as it is.
std::string AbsoluteDir(std::string_view dir);
