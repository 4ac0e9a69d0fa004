// How an operation fails: a code for the cause, and the one value a failure travels in from where it
// happens up to the mode (console or screen) that reports it, once.
//
// Codes: 0 is success; a positive code is the errno value of the system call that failed; the
// program's own conditions, which no system call reports, are the negative codes below, so that the
// two never meet. ErrorReason gives every code its words, from one table.
#pragma once

#include <string>
#include <string_view>

enum OwnCondition : int {
  kNotRegularFile = -1,           // a pipe, device or socket where a regular file must be
  kSymbolicLink = -2,             // a symbolic link where the installation's own file must be
  kForeignSymbolicLink = -3,      // a link another user made on the way to a directory
  kOtherHardLinks = -4,           // a file that has other names elsewhere
  kShortConfigRecord = -5,        // a tavrin.dat shorter than its 8192-byte record
  kShortConfigHead = -6,          // a tavrin.dat too short to hold the data directory
  kNotAnArchive = -7,             // a header that is short or not an install archive's
  kArchiveDamaged = -8,           // a walk that did not end exactly at the end of the archive
  kEntryDamaged = -9,             // an entry with a negative size, or whose data the archive cuts short
  kUnsafeName = -10,              // an entry name that cannot be written as a file (the detail says why)
  kIsTheArchive = -11,            // a destination that is the archive being read
  kIsReleaseDocument = -12,       // a destination that is a release document still to be copied
  kChangedWhileCopied = -13,      // a file that ended before the size it had when it was opened
  kDirectoryTooLong = -14,        // a directory that does not fit its 80-character field
  kAlreadyExists = -15,           // an existing directory where the install must make a new one
  kInstallDirectoryExists = -16,  // an existing directory an install without overwrite does not touch
  kNoMatchingEntry = -17,         // an extract mask that matches no entry
  kUnknownOption = -18,           // a word of the command line that is no option (one beginning with '-' too)
  kUnexpectedArgument = -19,      // a word of the command line after the last one a command takes
  kEmptyDirectory = -20,          // a directory of the command line that is empty
  kNoDataDirectory = -21,         // a tavrin.dat that records no data directory
  kRelativeDataDirectory = -22,   // a tavrin.dat that records a relative data directory
  kDotDotDataDirectory = -23,     // a tavrin.dat that records a data directory with a ".." component
  kNotWritableByOwner = -24,      // a directory the owner of tavrin.dat could not write to himself
  kNotADirectory = -25,           // a file where a directory must be, or must be made
  kNoSpaceForCopy = -26,          // a file whose previous content cannot be kept while it is rewritten
  kBackupMoved = -27,             // a backup directory moved away while the run keeps files in it
  kOtherUsersDirectory = -28,     // a directory of another user where the run's own private one must be
  kUnknownCommand = -29,          // a command word that names no command
  kMissingArgument = -30,         // a command without the argument it needs
  kBackslashDataDirectory = -31,  // a tavrin.dat that records a data directory ending in a backslash
  kInterrupted = -32,             // a run asked to stop by a signal (the detail names it)
  kOwnerIdentityRefused = -33,    // the identity of a file's owner that the program could not take
  kNoHiddenName = -34,            // no free hidden name beside a file, after a hundred tries
  kUnfinishedRunUndone = -35,     // not a failure: a killed run's journal found and undone first
  kTreeBusy = -36,                // a tree another run of the installer is working on
  kJournalNotPrivate = -37,       // a journal that is not a private regular file of this user's
  kJournalOfAnotherTree = -38,    // a journal copied from another tree, or of one before a reformat
  kJournalUnreadable = -39,       // a journal whose header this release does not know
  kChangedSinceRun = -40,         // a file the run placed or kept, changed since: not acted on
  kChangedNotUndone = -41,        // the same, found while a killed run is undone
  kChangedNotRolledBack = -42,    // the same, found by a rollback
  kKeptFileGone = -43,            // a kept file missing from its run's folder: it cannot come back
  kOutsideTheTree = -44,          // a journal's path outside the tree and the run's directories
  kNothingToRollBack = -45,       // a tree without a finished run to take back
  kFreshInstallKept = -46,        // the newest run is the fresh install, which a rollback leaves
  kNoSuchRun = -47,               // a run folder the command names that is not there
  kUndoWithForce = -48,           // advice: a killed run with changed files waits for rollback force
  kUndoIncomplete = -49,          // a run that could not be undone whole: its journal stays
  kNoRoom = -50,                  // a file system without the room a run needs
  kMovedAway = -51,               // a directory the command moves, which holds files the package did not place
};

// The words of a cause line for a code: the system's reason for an errno value, the program's own
// for the conditions above. A copy, so that it outlives the next call.
std::string ErrorReason(int code);

struct Failure {
  int code = 0;         // 0: no failure
  std::string path;     // what the cause names: a path; empty for a word of the command line
  std::string detail;   // words after the reason: "(the name contains '/')", "'overwite'"
  std::string message;  // the operator's line for it, where the mode shows one ("Unable to create: /srv/bbs/")

  explicit operator bool() const { return code != 0; }
};

// A detail's words in parentheses: "(the name contains '/')".
inline std::string InParentheses(std::string_view text) {
  std::string out("(");
  out.append(text).append(")");
  return out;
}

// A word of the command line as a cause shows it: 'overwite'.
inline std::string Quoted(std::string_view word) {
  std::string out("'");
  out.append(word).append("'");
  return out;
}

// A failure of `code` at `path`.
inline Failure Fail(int code, std::string path, std::string detail = {}) {
  return Failure{code, std::move(path), std::move(detail), {}};
}
// The same failure with the operator's line set.
inline Failure WithMessage(Failure failure, std::string message) {
  failure.message = std::move(message);
  return failure;
}
