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

// strace's options that write a run's calls of `calls` to `out`, each descriptor with its path, as
// TracedCalls reads them.
std::vector<std::string> TraceOptions(const std::vector<std::string>& calls, const std::string& out);

// A call of a traced run by what it works on, and where another run of the same command makes it:
// at its `occurrence`-th call of this kind among those that name `path`, a descriptor's path or a
// name it is given (strace -P's choice of calls), or among all of its kind when `path` is empty.
struct TracedCall {
  std::string call;   // "mkdirat"
  std::string shown;  // the kind and what it works on, as every run shows it: mkdirat(</r/bbs>, "logs")
  std::string path;
  int occurrence = 0;
};

// The calls of `calls` that the trace (TraceOptions) of a whole run of a command in `workdir` shows,
// by kind, each in the order made. Only what every run of the command makes counts: a run folder's
// name found taken (as when two runs fall in one second) is left out, and a call is picked out by
// a path no run names otherwise (not a run folder's, an unnamed file's, a hidden name's with its
// process number, nor a name that strace would also find in `workdir`).
using TracedCalls = std::map<std::string, std::vector<TracedCall>>;
TracedCalls ReadTracedCalls(const std::string& trace, const std::vector<std::string>& calls,
                            const std::string& workdir);

// The n-th (from 1) of a kind's calls, counted among all of them instead of picked out by a path,
// for a run stopped with strace options of its own (strace -P would keep other calls from being
// traced). Fails the test for mkdirat, whose run folder names tried differ from run to run.
TracedCall CountedAmongAll(const std::vector<TracedCall>& calls, int n);

// strace's options that stop a run at `point` with `action` ("signal=KILL", "error=EIO",
// "delay_enter=1500000"), tracing the calls that count for it to `out` for MissedPoint.
std::vector<std::string> StopAt(const TracedCall& point, const std::string& action, const std::string& out);

// Empty when the run traced by StopAt's options into the file that holds `stopTrace` was stopped at
// `point`; else what happened instead, to fail the test with: it never came to that call, or the
// call it was stopped at is another.
std::string MissedPoint(const TracedCall& point, const std::string& stopTrace);

// How many times a run made each call, from the summary strace -c -o wrote (its "calls" column); a
// call it never made is not in the map.
std::map<std::string, long> SummedCalls(const std::string& summary);

// The call strace made fail, or the one it killed the program at, as its trace shows it
// ("write(9, ...) = -1 ENOSPC (No space left on device) (INJECTED)", "renameat(...) = ?"); empty
// when there was none.
std::string InjectedLine(const std::string& trace);

// The first, the middle and the last of `count` calls, counted from 1 (fewer when they coincide).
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
