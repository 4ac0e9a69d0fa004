// Runs stopped or failed at a chosen system call, and the trees and journals they leave.
#include "tests/harness/traced_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <regex>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/harness/temp_dir.h"

bool StraceRuns() { return RunProgram("/usr/bin/strace", {"-o", "/dev/null", "/bin/true"}, "/").status == 0; }

std::string TraceOption(const std::vector<std::string>& calls) {
  std::string option = "trace=";
  for (const std::string& call : calls) option.append(call).append(",");
  option.pop_back();
  return option;
}

ProgramResult InstallUnderStrace(const std::vector<std::string>& straceArgs, const std::vector<std::string>& command,
                                 const std::string& workdir) {
  std::vector<std::string> args = {"-f"};
  args.insert(args.end(), straceArgs.begin(), straceArgs.end());
  args.push_back(InstallBinary());
  args.insert(args.end(), command.begin(), command.end());
  return RunProgramWith({.env = {"ASAN_OPTIONS=detect_leaks=0"}}, "/usr/bin/strace", args, workdir);
}

std::vector<std::string> TraceOptions(const std::vector<std::string>& calls, const std::string& out) {
  return {"-y", "-o", out, "-e", TraceOption(calls)};
}

namespace {

// One line of a trace written with descriptors' paths (-y): the call, what it works on (its
// descriptors' paths and, for a call on names, the names it is given) and its result.
struct TraceLine {
  struct Path {
    std::string text;
    bool descriptor = false;
    bool deleted = false;  // an unnamed file's descriptor: "</r/bbs/#123>(deleted)"
  };
  std::string call;
  std::vector<Path> paths;
  std::string result;  // "0", "-1 EEXIST (File exists)", "?"
};

// False for a line that is no whole call ("+++ exited with 0 +++", "<... resumed>").
bool ParseTraceLine(std::string_view line, TraceLine& out) {
  const std::size_t name = line.find_first_not_of("0123456789 ");
  if (name == std::string_view::npos) return false;
  const std::size_t open = line.find('(', name);
  if (open == std::string_view::npos || open == name) return false;
  out = TraceLine{};
  out.call = std::string(line.substr(name, open - name));
  if (out.call.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) return false;
  // Only the calls on names have names among their arguments; a write's quoted bytes are data.
  const bool onNames = out.call.ends_with("at") || out.call.ends_with("at2");
  int depth = 1;
  std::size_t i = open + 1;
  while (i < line.size() && depth > 0) {
    const char c = line[i];
    if (c == '"') {
      std::size_t end = i + 1;
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      if (onNames) out.paths.push_back({std::string(line.substr(i + 1, end - i - 1))});
      i = end + 1;
    } else if (c >= '0' && c <= '9' && (i == open + 1 || line[i - 1] == ' ' || line[i - 1] == '(')) {
      std::size_t end = line.find_first_not_of("0123456789", i);
      if (end != std::string_view::npos && line[end] == '<') {
        const std::size_t close = line.find('>', end);
        if (close == std::string_view::npos) return false;
        TraceLine::Path path{std::string(line.substr(end + 1, close - end - 1)), true};
        path.deleted = line.substr(close + 1).starts_with("(deleted)");
        out.paths.push_back(path);
        end = close + 1;
      }
      i = end == std::string_view::npos ? line.size() : end;
    } else {
      if (c == '(' || c == '[' || c == '{') ++depth;
      if (c == ')' || c == ']' || c == '}') --depth;
      ++i;
    }
  }
  if (depth != 0) return false;
  const std::size_t equals = line.find(" = ", i - 1);
  if (equals == std::string_view::npos) return false;
  out.result = std::string(line.substr(equals + 3));
  return true;
}

// A run folder's name (20261218-055751, or -02 after it for a second run in that second).
const std::regex kRunFolder("[0-9]{8}-[0-9]{6}(-[0-9]{2})?");
// The process's number in a hidden name: .tavsrv.2143.1.0.part
const std::regex kHiddenPid("\\.[0-9]+\\.([0-9]+\\.[0-9]+\\.part)");

// What every run shows of a path: no run folder's name, no unnamed file's inode number, no
// process number, no pipe's or terminal's number.
std::string SteadyText(const TraceLine::Path& path) {
  std::string text = std::regex_replace(path.text, kRunFolder, "<run>");
  text = std::regex_replace(text, kHiddenPid, ".<pid>.$1");
  text = std::regex_replace(text, std::regex("^(pipe|socket|anon_inode):\\[[0-9]+\\]$"), "$1:[]");
  text = std::regex_replace(text, std::regex("^/dev/pts/[0-9]+$"), "/dev/pts/<n>");
  if (path.deleted) text = std::regex_replace(text, std::regex("#[0-9]+$"), "#");
  return text;
}

std::string Shown(const TraceLine& line) {
  std::string shown = line.call + "(";
  for (std::size_t i = 0; i < line.paths.size(); ++i) {
    const TraceLine::Path& path = line.paths[i];
    if (i != 0) shown += ", ";
    shown += path.descriptor ? "<" + SteadyText(path) + ">" + (path.deleted ? "(deleted)" : "")
                             : "\"" + SteadyText(path) + "\"";
  }
  return shown + ")";
}

// Whether strace -P `path` picks the call (by a descriptor's path, or a name it is given).
bool Names(const TraceLine& line, const std::string& path) {
  for (const TraceLine::Path& p : line.paths) {
    if (!p.deleted && p.text == path) return true;
  }
  return false;
}

// Whether strace -P can pick calls by `path` in every run alike: it is the same in every run, and a
// name given to strace does not also name something in the working directory (strace would then
// pick the calls on that too).
bool SteadyPath(const TraceLine::Path& path, const std::string& workdir) {
  if (path.text.empty() || path.deleted || SteadyText(path) != path.text) return false;
  if (path.descriptor) return path.text.starts_with('/');
  struct stat st {};
  return path.text.find('\\') == std::string::npos &&
         (path.text.starts_with('/') || ::lstat((workdir + "/" + path.text).c_str(), &st) != 0);
}

bool MakesRunFolder(const TraceLine& line) {
  return line.call == "mkdirat" && line.paths.size() == 2 && std::regex_match(line.paths[1].text, kRunFolder);
}

}  // namespace

TracedCalls ReadTracedCalls(const std::string& trace, const std::vector<std::string>& calls,
                            const std::string& workdir) {
  // The lines that count, by kind: a run folder's name tried after one found taken is left out.
  std::map<std::string, std::vector<TraceLine>> lines;
  bool folderTaken = false;
  std::size_t start = 0;
  for (std::size_t end; (end = trace.find('\n', start)) != std::string::npos; start = end + 1) {
    TraceLine line;
    if (!ParseTraceLine(std::string_view(trace).substr(start, end - start), line)) continue;
    if (std::find(calls.begin(), calls.end(), line.call) == calls.end()) continue;
    if (line.call == "mkdirat") {
      const bool retried = folderTaken && MakesRunFolder(line);
      folderTaken = MakesRunFolder(line) && line.result.starts_with("-1 EEXIST");
      if (retried) continue;
    }
    lines[line.call].push_back(line);
  }

  TracedCalls traced;
  for (const auto& [call, kind] : lines) {
    for (std::size_t i = 0; i < kind.size(); ++i) {
      TracedCall point{call, Shown(kind[i]), "", static_cast<int>(i) + 1};
      bool picked = false;
      // Its descriptors' paths first, then its names: the first that every run shows alike.
      for (const bool descriptors : {true, false}) {
        for (const TraceLine::Path& path : kind[i].paths) {
          if (picked || path.descriptor != descriptors || !SteadyPath(path, workdir)) continue;
          int occurrence = 0;
          bool namesRunFolders = false;
          for (std::size_t j = 0; j <= i; ++j) {
            if (!Names(kind[j], path.text)) continue;
            ++occurrence;
            namesRunFolders = namesRunFolders || MakesRunFolder(kind[j]);
          }
          // Another run may try more names for a run folder before this one: only the first counts.
          if (namesRunFolders && occurrence > 1) continue;
          point.path = path.text;
          point.occurrence = occurrence;
          picked = true;
        }
      }
      // Every call of a kind counts alike in every run, but a run folder's names tried in turn.
      if (!picked && call == "mkdirat") {
        ADD_FAILURE() << point.shown << ", mkdirat " << i + 1 << " of the run, has no path to be picked out by";
        continue;
      }
      traced[call].push_back(point);
    }
  }
  return traced;
}

TracedCall CountedAmongAll(const std::vector<TracedCall>& calls, int n) {
  TracedCall point = calls.at(static_cast<std::size_t>(n - 1));
  EXPECT_NE(point.call, "mkdirat") << "a run folder's names tried count among the mkdirat calls";
  point.path.clear();
  point.occurrence = n;
  return point;
}

std::vector<std::string> StopAt(const TracedCall& point, const std::string& action, const std::string& out) {
  std::vector<std::string> options = {"-y", "-o", out};
  if (!point.path.empty()) options.insert(options.end(), {"-P", point.path});
  options.insert(options.end(), {"-e", TraceOption({point.call}), "-e",
                                 "inject=" + point.call + ":" + action + ":when=" + std::to_string(point.occurrence)});
  return options;
}

std::string MissedPoint(const TracedCall& point, const std::string& stopTrace) {
  const std::string where = (point.shown.empty() ? point.call : point.shown) + " (" + point.call + " " +
                            std::to_string(point.occurrence) +
                            (point.path.empty() ? " of the run)" : " of those naming " + point.path + ")");
  const std::string stopped = InjectedLine(stopTrace);
  TraceLine line;
  if (stopped.empty() || !ParseTraceLine(stopped, line)) return "the run never came to " + where;
  if (!point.shown.empty() && Shown(line) != point.shown) return "stopped at " + Shown(line) + " instead of " + where;
  return "";
}

std::map<std::string, long> SummedCalls(const std::string& summary) {
  // "% time     seconds  usecs/call     calls    errors syscall", the errors left blank when none.
  std::map<std::string, long> counts;
  std::istringstream lines(summary);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    if (fields.size() < 5 || fields.back() == "total" || fields[0] == "%") continue;
    char* end = nullptr;
    const long calls = std::strtol(fields[3].c_str(), &end, 10);
    if (end != fields[3].c_str() && *end == '\0') counts[fields.back()] = calls;
  }
  return counts;
}

std::string InjectedLine(const std::string& trace) {
  std::size_t mark = trace.find("(INJECTED)");
  if (mark == std::string::npos) mark = trace.find("(DELAYED)");
  if (mark == std::string::npos) {
    // Killed: the call it was entering stands on the line before ("... = ?").
    const std::size_t killed = trace.find("+++ killed by");
    const std::size_t line = killed == std::string::npos ? killed : trace.rfind('\n', killed);
    if (line == std::string::npos || line == 0) return {};
    mark = line - 1;
  }
  const std::size_t start = trace.rfind('\n', mark) + 1;  // npos + 1: the first line
  const std::size_t name = trace.find_first_not_of("0123456789 ", start);
  return trace.substr(name, trace.find('\n', mark) - name);
}

std::set<int> FirstMiddleLast(int count) { return {1, (count + 1) / 2, count}; }

namespace {

std::string Octal(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%o", value);
  return text;
}

void CollectEntries(const std::string& root, const std::string& relative, TreeEntries& out) {
  DIR* dir = ::opendir((root + "/" + relative).c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && !(relative.empty() && name == "backup")) names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    const std::string path = relative + name;
    std::string full = root + "/";
    full += path;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) continue;
    std::string entry = Octal(st.st_mode) + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_gid);
    // A second name is a second way in to the same bytes: a file that shares them with backup/
    // changes its kept copy when the operator edits it.
    if (!S_ISDIR(st.st_mode)) entry += " links " + std::to_string(st.st_nlink);
    entry += "\n";
    if (S_ISDIR(st.st_mode)) {
      out[path + "/"] = entry;
      CollectEntries(root, path + "/", out);
      continue;
    }
    if (S_ISREG(st.st_mode)) entry += ReadFileOrFail(full);
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(full.c_str(), target, sizeof target);
      if (n > 0) entry += "-> " + std::string(target, static_cast<std::size_t>(n));
    }
    out[path] = entry;
  }
}

// The first line of an entry: its mode bits, owner and link count.
std::string Attributes(const std::string& entry) { return entry.substr(0, entry.find('\n')); }

// The bytes after it, counted, and said to be zeros when they are (what a file's blocks read as
// when its size reached the disk and its data did not).
std::string ByteCount(const std::string& entry) {
  const std::size_t start = entry.find('\n') + 1;
  const std::string count = std::to_string(entry.size() - start);
  if (start == entry.size() || entry.find_first_not_of('\0', start) != std::string::npos) return count;
  return count + " zeros";
}

}  // namespace

TreeEntries TreeOutsideBackup(const std::string& root) {
  TreeEntries entries;
  CollectEntries(root, "", entries);
  return entries;
}

std::string TreeDifference(const TreeEntries& now, const TreeEntries& was) {
  std::string difference;
  for (const auto& [path, entry] : now) {
    const auto before = was.find(path);
    if (before == was.end()) {
      difference += path + ": extra (" + Attributes(entry) + ")\n";
    } else if (Attributes(entry) != Attributes(before->second)) {
      difference += path + ": " + Attributes(entry) + ", was " + Attributes(before->second) + "\n";
    } else if (entry != before->second) {
      difference += path + ": other bytes (" + ByteCount(entry) + ", was " + ByteCount(before->second) + ")\n";
    }
  }
  for (const auto& [path, entry] : was) {
    if (now.count(path) == 0) difference += path + ": missing (was " + Attributes(entry) + ")\n";
  }
  return difference;
}

void InstallEditedRelease(const std::string& root, const std::string& workdir, const std::string& data) {
  ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
  std::vector<std::string> command = {"auto", root};
  if (!data.empty()) command.push_back("data=" + data);
  const ProgramResult installed = RunProgram(InstallBinary(), command, workdir);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  WriteFileOrFail(root + "/tavsrv", "#!/bin/sh\necho the patched server\n");
  ASSERT_EQ(::chmod((root + "/tavsrv").c_str(), 04755), 0);
  std::string config = ReadFileOrFail(root + "/tavrin.dat");
  config[600] = 'E';
  WriteFileOrFail(root + "/tavrin.dat", config);
  WriteFileOrFail((data.empty() ? root + "/data" : data) + "/prompts.dat", "the operator's prompts");
}

bool HasUnfinishedJournal(const std::string& root) {
  const std::string backup = root + "/backup/";
  DIR* dir = ::opendir(backup.c_str());
  if (dir == nullptr) return false;
  std::vector<std::string> runs;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') runs.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& run : runs) {
    const std::string journal = backup + run + "/journal";
    if (!FileExists(journal)) continue;
    const std::string text = ReadFileOrFail(journal);
    // A whole header at least (a run killed before it has none to undo); an end line of a run that ended.
    if (text.find('\n') != std::string::npos && text.find("\nend\t") == std::string::npos) return true;
  }
  return false;
}
