// The directory form's two message rows, between the fields and the buttons: why the directories
// cannot be used yet, and what the operator can do about it.
#pragma once

#include <string>

#include "support/failure.h"

// The two rows' texts, each shown centred in light red; both empty when there is nothing to say.
struct FormMessage {
  std::string first;
  std::string second;

  bool Empty() const { return first.empty() && second.empty(); }
};

// The operator's line of a failure after "ERROR: " above its cause (the path and the reason, as
// standard error tells it, without the program's name), or for a directory too long for its field
// kOverlongDirText above the directory.
FormMessage FailureMessage(const Failure& failure);
// The message for a directory that exists: the operator's line, and the offer to install over it
// with F2, the replaced files kept in the installation's backup/; its directories kept when
// `dirsKept` (those typed are the ones it records), else as typed.
FormMessage InstallOverMessage(const Failure& failure, bool dirsKept);

// Draws the two rows. A text wider than a row keeps the words before its first '/' and shows the
// end of the rest after "..", so that the end of a path stays in sight. In Utf8Mode a UTF-8
// character takes the cells it shows in (a wide one two, a mark none).
void ShowFormMessage(const FormMessage& message);
// Blanks the two rows.
void ClearFormMessage();
