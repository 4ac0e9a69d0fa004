// Hidden names of new files, and the clean-up of those that ended runs left behind.
#include "support/hidden_names.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/directory.h"
#include "support/unique_fd.h"

namespace {

constexpr std::size_t kHiddenBaseLength = 200;
constexpr std::string_view kHiddenSuffix = ".part";

std::string_view HiddenBase(std::string_view name) { return name.substr(0, kHiddenBaseLength); }

// One number field of a hidden name, as %ld or %u writes it: digits, no leading zero.
bool NumberField(std::string_view field, std::uint64_t& value) {
  if (field.empty() || field.size() > 10 || (field.size() > 1 && field[0] == '0')) return false;
  value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// Whether the process has ended: it is gone, or it is a zombie whose parent has not yet reaped it
// (which kill(2) still finds).
bool ProcessEnded(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return false;  // no /proc: it runs, as far as can be told
  char stat[512];
  const ssize_t got = ::read(fd.Get(), stat, sizeof stat - 1);
  if (got <= 0) return false;
  // "pid (command) state ...": the command may hold anything, so the state follows the last ')'.
  const std::string_view text(stat, static_cast<std::size_t>(got));
  const std::size_t close = text.rfind(')');
  return close != std::string_view::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

LeftoverNames::Found LeftoverNames::Gather(const Directory& dir) {
  Found found;
  std::vector<std::string> names;
  (void)ListNames(dir.Fd(), names);
  const pid_t self = ::getpid();
  for (const std::string& hidden : names) {
    std::string_view name;
    pid_t pid = 0;
    if (ParseHiddenName(hidden, name, pid) && pid != self) found[std::string(name)].push_back({hidden, pid});
  }
  return found;
}

std::string HiddenName(std::string_view name, unsigned serial, unsigned attempt) {
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%ld.%u.%u", static_cast<long>(::getpid()), serial, attempt);
  std::string hidden(".");
  hidden.append(HiddenBase(name)).append(suffix).append(kHiddenSuffix);
  return hidden;
}

bool ParseHiddenName(std::string_view hidden, std::string_view& name, pid_t& pid) {
  if (hidden.size() < 2 || hidden[0] != '.' || !hidden.ends_with(kHiddenSuffix)) return false;
  hidden.remove_prefix(1);
  hidden.remove_suffix(kHiddenSuffix.size());
  std::uint64_t fields[3];
  for (int i = 2; i >= 0; --i) {
    const std::size_t dot = hidden.rfind('.');
    if (dot == std::string_view::npos || !NumberField(hidden.substr(dot + 1), fields[i])) return false;
    hidden = hidden.substr(0, dot);
  }
  if (hidden.empty() || fields[0] == 0 || fields[0] > 0x7fffffff) return false;
  name = hidden;
  pid = static_cast<pid_t>(fields[0]);
  return true;
}

void LeftoverNames::Remove(const Directory& dir, std::string_view name) {
  // Gathered once per directory, by its identity: the same directory reached twice is one.
  struct stat st {};
  if (::fstat(dir.Fd(), &st) != 0) return;
  auto [entry, fresh] = directories_.try_emplace({st.st_dev, st.st_ino});
  if (fresh) entry->second = Gather(dir);
  const auto names = entry->second.find(HiddenBase(name));
  if (names == entry->second.end()) return;
  for (const Leftover& leftover : names->second) {
    // Looked at now, not when gathered: an ended process's number may be taken by a new one only
    // after its name was made, and that one cannot have made this name (O_EXCL).
    if (ProcessEnded(leftover.pid)) (void)::unlinkat(dir.Fd(), leftover.hidden.c_str(), 0);
  }
  entry->second.erase(names);
}

void RemoveEveryLeftover(const Directory& dir) {
  for (const auto& [name, leftovers] : LeftoverNames::Gather(dir)) {
    for (const auto& leftover : leftovers) {
      if (ProcessEnded(leftover.pid)) (void)::unlinkat(dir.Fd(), leftover.hidden.c_str(), 0);
    }
  }
}
