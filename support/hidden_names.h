// The hidden names a new file takes beside its final name where it cannot be created unnamed:
// ".NAME.<pid>.<n>.<attempt>.part", and the clean-up of those that killed runs left behind.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

class Directory;

// A hidden name for `name`: "." + the name (its first 200 bytes, so that it stays within the file
// system's 255-byte limit) + "." + this process's number, the run's serial and the attempt + ".part".
std::string HiddenName(std::string_view name, unsigned serial, unsigned attempt);

// The name a hidden name was made for (cut as HiddenName cuts it) and the process that made it;
// false for every other name.
bool ParseHiddenName(std::string_view hidden, std::string_view& name, pid_t& pid);

// Removes every hidden name in `dir` made by a process that has ended, whatever it was made for
// (the undoing of a killed run, which writes no file there).
void RemoveEveryLeftover(const Directory& dir);

// The hidden names that ended runs left in the directories one run writes into.
class LeftoverNames {
 public:
  // Removes the hidden names made for `name` in `dir` by processes that have ended (a zombie counts
  // as ended); those of a process that still runs (another install writing the same file) stay. The
  // directory is read once, the first time one of its names asks; failures are ignored (tidying up
  // is a courtesy, no reason to fail the file).
  void Remove(const Directory& dir, std::string_view name);

  struct Leftover {
    std::string hidden;
    pid_t pid;
  };
  // Hidden names found in a directory, by the name they were made for.
  using Found = std::map<std::string, std::vector<Leftover>, std::less<>>;
  static Found Gather(const Directory& dir);

 private:
  std::map<std::pair<dev_t, ino_t>, Found> directories_;  // by the directory's identity
};
