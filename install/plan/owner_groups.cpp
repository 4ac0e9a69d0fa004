// The groups a user really belongs to.
#include "install/plan/owner_groups.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "support/files.h"
#include "support/io.h"
#include "support/unique_fd.h"

namespace {

// Works out one user's groups from the text of the passwd and group files, primary group first.
// GroupsOf loads both files and hands them to GroupsIn, which goes through passwd for the user's
// name and primary group, then through group for lines that list that name. Lines that do not
// parse are passed over, and a file that cannot be opened counts as empty text.
constexpr gid_t kOverflowGroup = 65534;

// The colon-separated fields of one line.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t colon = line.find(':', start);
    // Empty fields are kept, so "a::b" gives three: callers rely on fixed positions such as f[2]
    // and f[3].
    fields.push_back(line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) return fields;
    start = colon + 1;
  }
}

// Calls take(fields) for every line of `text`.
template <typename Take>
void EachLine(std::string_view text, Take take) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.front() != '#') take(Fields(line));
    start = end + 1;
  }
}

bool Number(std::string_view text, unsigned long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole field: "12x" stops short of the end and is refused.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// A whole small file of the system's, or nothing.
std::string ReadSystemFile(const char* path) {
  UniqueFd fd;
  std::string text;
  if (OpenRegularFile(path, ReadAccess::kFollowLinks, fd)) return text;
  (void)ReadText(fd.Get(), text, 64u << 20);
  return text;
}

}  // namespace

std::vector<gid_t> GroupsIn(std::string_view passwd, std::string_view group, uid_t user) {
  std::string name;
  gid_t primary = kOverflowGroup;
  bool known = false;
  EachLine(passwd, [&](const std::vector<std::string_view>& f) {
    unsigned long uid = 0;
    unsigned long gid = 0;
    // The first line with this uid wins; once known is set, later ones are ignored.
    if (known || f.size() < 4 || !Number(f[2], uid) || uid != user || !Number(f[3], gid)) return;
    name = std::string(f[0]);
    primary = static_cast<gid_t>(gid);
    known = true;
  });
  std::vector<gid_t> groups{primary};
  // Without a name the search must not run: the empty name would equal the empty member list of a
  // group.
  if (!known) return groups;
  EachLine(group, [&](const std::vector<std::string_view>& f) {
    unsigned long gid = 0;
    if (f.size() < 4 || !Number(f[2], gid)) return;
    std::string_view members = f[3];
    for (std::size_t start = 0; start <= members.size();) {
      std::size_t comma = members.find(',', start);
      if (comma == std::string_view::npos) comma = members.size();
      // The second test keeps the primary group, or a gid met twice, from being listed again.
      if (members.substr(start, comma - start) == name &&
          std::find(groups.begin(), groups.end(), static_cast<gid_t>(gid)) == groups.end()) {
        groups.push_back(static_cast<gid_t>(gid));
      }
      start = comma + 1;
    }
  });
  return groups;
}

std::vector<gid_t> GroupsOf(uid_t user) {
  return GroupsIn(ReadSystemFile("/etc/passwd"), ReadSystemFile("/etc/group"), user);
}
