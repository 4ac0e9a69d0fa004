// Runs stopped or failed at a chosen system call, and the trees and journals they leave.
#include "tests/harness/traced_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sstream>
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

std::map<std::string, int> CountTracedCalls(const std::string& trace, const std::vector<std::string>& calls) {
  std::map<std::string, int> counts;
  std::size_t start = 0;
  for (std::size_t end; (end = trace.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = trace.substr(start, end - start);
    const std::size_t name = line.find_first_not_of("0123456789 ");
    const std::size_t paren = line.find('(', name);
    if (name == std::string::npos || paren == std::string::npos) continue;
    const std::string call = line.substr(name, paren - name);
    if (std::find(calls.begin(), calls.end(), call) != calls.end()) ++counts[call];
  }
  return counts;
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
