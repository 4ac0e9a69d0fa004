// Runs stopped or failed at a chosen system call (strace's fault injection), and what the tests
// compare after them: the calls a whole run makes, the tree outside its backup folder, the journals.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/harness/run_program.h"

// Whether strace can trace a program here (a container may refuse ptrace).
bool StraceRuns();

// strace's option that traces these calls: "trace=mkdirat,linkat".
std::string TraceOption(const std::vector<std::string>& calls);

// install `command` in workdir under strace -f with straceArgs (a sanitized program cannot look
// for leaks under a tracer, so it does not).
ProgramResult InstallUnderStrace(const std::vector<std::string>& straceArgs, const std::vector<std::string>& command,
                                 const std::string& workdir);

// How many times a run made each of `calls`, from the file strace -f -o wrote ("1234  name(...");
// a call it never made is not in the map.
std::map<std::string, int> CountTracedCalls(const std::string& trace, const std::vector<std::string>& calls);

// How many times a run made each call, from the summary strace -c -o wrote (its "calls" column); a
// call it never made is not in the map.
std::map<std::string, long> SummedCalls(const std::string& summary);

// The call strace made fail, or the one it killed the program at, as its trace shows it
// ("write(9, ...) = -1 ENOSPC (No space left on device) (INJECTED)", "renameat(...) = ?"); empty
// when there was none.
std::string InjectedLine(const std::string& trace);

// The first, the middle and the last of `count` calls (fewer when they coincide).
std::set<int> FirstMiddleLast(int count);

// Every entry below root but backup/ and what is below it, by path: its kind and mode bits (in
// octal), its owner and group, the link count of all but a directory, and a file's bytes or a
// link's target.
using TreeEntries = std::map<std::string, std::string>;
TreeEntries TreeOutsideBackup(const std::string& root);

// One line per path that differs between two trees ("tavsrv: 100755 0 0 links 1, was 104755 0 0
// links 1", "extra", "missing", "other bytes (8192 zeros, was 8192)"); empty when they are the same.
std::string TreeDifference(const TreeEntries& now, const TreeEntries& was);

// The release installed at root (by install auto, from workdir, after removing whatever stood
// there), then changed as its operator changes it: a patched set-uid server, a setting in
// tavrin.dat, his own prompts in data/prompts.dat. With `data`, the data directory is that one
// (data=), and his prompts are there. Fails the test when it cannot be made.
void InstallEditedRelease(const std::string& root, const std::string& workdir, const std::string& data = {});

// Whether a journal below root/backup/ tells of a run that has not ended: one the next run, or
// install rollback, undoes first.
bool HasUnfinishedJournal(const std::string& root);
