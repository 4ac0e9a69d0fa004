// The packer's own conditions and their words, beside the program's (support/failure.h), and the one
// line tavpack writes on standard error for a failure.
#pragma once

#include <string>
#include <string_view>

#include "support/failure.h"

// Conditions only the packer meets. They lie below every code of support/failure.h, so that a
// Failure carries either kind without the two meeting.
enum PackCondition : int {
  kUnusableName = -101,       // a file or entry name the installer would refuse (the detail says why)
  kUnusableSection = -102,    // a section name the installer could not select (the detail says why)
  kEntryTooLarge = -103,      // a file larger than the 2 GiB - 1 bytes an entry can hold
  kShrankWhilePacked = -104,  // a file that ended before the size it had when it was opened
};

// The words for a code: the packer's own for the conditions above, else ErrorReason's.
std::string PackReason(int code);

// "tavpack: <path>: <reason> <detail>", the path and the detail made visible (support/console.h),
// the path and its colon left out when there is none; with a line feed.
std::string PackCauseLine(const Failure& failure);
