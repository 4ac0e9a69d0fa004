// The words of the program's own conditions.
#include "support/failure.h"

#include <cstring>

namespace {

// Turns a failure code into the words of a cause line. ErrorReason looks in kConditionWords first
// and hands a code it does not find there to strerror, so the program's negative conditions and
// the system's errno values go through one lookup. A new condition needs a row here besides its
// enumerator: without one its negative number reaches strerror, which has no words for it.
struct ConditionWords {
  int code;
  // Views of string literals, which last as long as the program, so the table owns nothing.
  std::string_view words;
};

// The rows do not follow the enum's order (kEmptyDirectory, -20, stands seventh), so a code must
// be searched for and cannot serve as an index. Two codes may share their words, as
// kChangedSinceRun and kChangedNotUndone do: compare codes, not texts. The words of kUndoWithForce
// break off at "run", leaving the command to come after them.
constexpr ConditionWords kConditionWords[] = {
    {kNotRegularFile, "not a regular file"},
    {kSymbolicLink, "is a symbolic link"},
    {kForeignSymbolicLink, "is a symbolic link of another user, not followed"},
    {kOtherHardLinks, "has other hard links"},
    {kShortConfigRecord, "shorter than its 8192-byte record"},
    {kShortConfigHead, "too short to record a data directory"},
    {kEmptyDirectory, "empty directory"},
    {kNotAnArchive, "not an install archive"},
    {kArchiveDamaged, "damaged archive"},
    {kEntryDamaged, "damaged archive entry"},
    {kUnsafeName, "unsafe name, not written"},
    {kIsTheArchive, "is the archive being read, not written"},
    {kIsReleaseDocument, "is a release document being copied, not written"},
    {kChangedWhileCopied, "changed while it was copied"},
    {kDirectoryTooLong, "longer than the 80 characters a directory field holds"},
    {kAlreadyExists, "already exists"},
    {kNoMatchingEntry, "no entry matches"},
    {kUnknownOption, "unknown option"},
    {kUnexpectedArgument, "unexpected argument"},
    {kNoDataDirectory, "records no data directory"},
    {kRelativeDataDirectory, "records a relative data directory"},
    {kDotDotDataDirectory, "records a data directory with a '..' component"},
    {kNotWritableByOwner, "not writable by the owner of tavrin.dat"},
    {kNotADirectory, "not a directory"},
    {kNoSpaceForCopy, "no room to keep its previous content while it is rewritten"},
    {kTreeBusy, "another run of the installer is working on this tree; run again once it has ended"},
    {kBackupMoved, "was moved while files were kept in it; nothing more is kept or replaced"},
    {kOtherUsersDirectory, "belongs to another user"},
    {kInstallDirectoryExists, "already exists; add overwrite to install over it"},
    {kUnknownCommand, "unknown command"},
    {kMissingArgument, "missing argument"},
    {kBackslashDataDirectory, "records a data directory ending in a backslash"},
    {kInterrupted, "interrupted"},
    {kOwnerIdentityRefused, "could not be opened as the owner of tavrin.dat"},
    {kNoHiddenName, "no free hidden name beside it"},
    {kUnfinishedRunUndone, "an unfinished run was undone"},
    {kJournalNotPrivate, "not a private journal of this user's, not acted on"},
    {kJournalOfAnotherTree, "the journal of another tree, not acted on"},
    {kJournalUnreadable, "not a journal this release can read, not acted on"},
    {kChangedSinceRun, "changed since the run, not undone"},
    {kChangedNotUndone, "changed since the run, not undone"},
    {kChangedNotRolledBack, "changed since the run, not rolled back"},
    {kKeptFileGone, "kept file missing from the run's folder, not put back"},
    {kOutsideTheTree, "outside the tree and the run's directories, not acted on"},
    {kNothingToRollBack, "no finished run to roll back"},
    {kFreshInstallKept,
     "is the fresh install, which a rollback does not take back (it would remove the tree); remove the tree to "
     "take it back"},
    {kNoSuchRun, "no such run"},
    {kUndoWithForce, "holds an unfinished run whose files changed since; to undo it, keeping them aside, run"},
    {kUndoIncomplete, "the run could not be undone whole; its journal stays for install rollback"},
    {kNoRoom, "has not the room the run needs"},
    {kMovedAway, "holds files the package did not place; move them to the new directory first, or name this one"},
};

}  // namespace

// For example, kNotADirectory (-25) gives "not a directory", while ENOENT (2) matches no row and
// gets the system's text. 0 has no row either, so test for a failure before asking for its words.
std::string ErrorReason(int code) {
  for (const ConditionWords& c : kConditionWords) {
    // The first row with the code wins; a second one for it would never be reached.
    if (c.code == code) return std::string(c.words);
  }
  // A copy: strerror's text for a number it does not know lives in a buffer the next call reuses.
  return ::strerror(code);
}
