// The lines of a run's journal: one table of kinds, written and read by it.
#include "install/transaction/journal_entry.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "support/field_escape.h"

namespace {

// What each field of a kind holds, in order, one letter a field: d the directory, n the name, o the
// other directory, t the text, m the mode bits (octal), M the mode bits after, u the owner, g the
// group, i the file's identity, s a time (seconds.nanoseconds), p a place in a run's folder (the
// text, relative: "", "themes/default/text/", "data=/").
struct KindRow {
  JournalKind kind;
  std::string_view word;
  std::string_view fields;
};

// The words and the order of the letters are the format on the disk: changing either makes
// journals already written unreadable from that line on. EntryLine uses the row it finds without a
// check, so every enumerator needs one here.
constexpr KindRow kKinds[] = {
    {JournalKind::kTree, "tree", "dt"},
    {JournalKind::kBoot, "boot", "ts"},
    {JournalKind::kRollsBack, "rolls back", "t"},
    {JournalKind::kFrom, "from", "t"},
    {JournalKind::kWillPlace, "will place", "dn"},
    {JournalKind::kMaking, "making", "d"},
    {JournalKind::kMade, "made", "d"},
    {JournalKind::kWrites, "writes", "dp"},
    {JournalKind::kPlacing, "placing", "dni"},
    {JournalKind::kKept, "kept", "dnomi"},
    {JournalKind::kWriting, "writing", "dni"},
    {JournalKind::kPlaced, "placed", "dni"},
    {JournalKind::kMode, "mode", "dnmi"},
    {JournalKind::kGone, "gone", "dn"},
    {JournalKind::kMoved, "moved", "dnoi"},
    {JournalKind::kChmod, "chmod", "dnmMi"},
    {JournalKind::kRemoved, "removed", "dmug"},
    {JournalKind::kEnd, "end", "t"},
};

const KindRow* RowOf(JournalKind kind) {
  for (const KindRow& row : kKinds) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

const KindRow* RowOf(std::string_view word) {
  for (const KindRow& row : kKinds) {
    if (row.word == word) return &row;
  }
  return nullptr;
}

std::string Octal(mode_t mode) {
  char text[16];
  // The mask drops the file type that st_mode carries: 0100644 is written as 644.
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
  return text;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& out, int base) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  // The number must take up the whole text: "12x" stops at the x and is refused, as is an empty
  // field.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool IsJournalName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// A place in a run's folder: empty, or relative components ending in '/', none empty, "." or "..".
bool IsPlace(std::string_view place) {
  if (place.empty()) return true;
  if (place.front() == '/' || place.back() != '/') return false;
  // The place ends in '/', so the find in the loop always succeeds: "themes/default/" gives
  // "themes", then "default", and ends.
  for (std::size_t start = 0; start < place.size();) {
    const std::size_t slash = place.find('/', start);
    const std::string_view part = place.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

// The counterpart of SetField: a letter used in the table needs a case in both, or it is written
// empty here and refused there. 't' and 'p' share one member, so a kind can carry only one of
// them.
std::string FieldText(const JournalEntry& e, char field) {
  switch (field) {
    case 'd':
      return e.dir;
    case 'n':
      return e.name;
    case 'o':
      return e.other;
    case 't':
    case 'p':
      return e.text;
    case 'm':
      return Octal(e.mode);
    case 'M':
      return Octal(e.modeTo);
    case 'u':
      return std::to_string(e.uid);
    case 'g':
      return std::to_string(e.gid);
    case 'i':
      return IdentityText(e.id);
    case 's': {
      char text[48];
      std::snprintf(text, sizeof text, "%lld.%09lld", static_cast<long long>(e.sinceSeconds),
                    static_cast<long long>(e.sinceNanoseconds));
      return text;
    }
    default:
      return {};
  }
}

bool SetField(JournalEntry& e, char field, std::string value) {
  unsigned long number = 0;
  switch (field) {
    case 'd':
      if (!IsJournalDir(value)) return false;
      e.dir = std::move(value);
      return true;
    case 'n':
      if (!IsJournalName(value)) return false;
      e.name = std::move(value);
      return true;
    case 'o':
      if (!IsJournalDir(value)) return false;
      e.other = std::move(value);
      return true;
    case 't':
      e.text = std::move(value);
      return true;
    case 'p':
      if (!IsPlace(value)) return false;
      e.text = std::move(value);
      return true;
    case 'm':
    case 'M':
      // Read as octal, so "755" becomes 0755; anything above 07777 is refused rather than cut down
      // to fit.
      if (!ParseNumber(value, number, 8) || number > 07777) return false;
      (field == 'm' ? e.mode : e.modeTo) = static_cast<mode_t>(number);
      return true;
    case 'u':
      if (!ParseNumber(value, number, 10) || number > 0xFFFFFFFFul) return false;
      e.uid = static_cast<uid_t>(number);
      return true;
    case 'g':
      if (!ParseNumber(value, number, 10) || number > 0xFFFFFFFFul) return false;
      e.gid = static_cast<gid_t>(number);
      return true;
    case 'i':
      return ParseIdentity(value, e.id);
    case 's': {
      // The part after the dot is a count of nanoseconds, not a decimal fraction: "12.5" would
      // mean 5 nanoseconds. The writer pads it to nine digits, so its own lines read back exactly.
      const std::size_t dot = value.find('.');
      const std::string_view text(value);
      return dot != std::string::npos && ParseNumber(text.substr(0, dot), e.sinceSeconds, 10) &&
             ParseNumber(text.substr(dot + 1), e.sinceNanoseconds, 10) && e.sinceNanoseconds >= 0 &&
             e.sinceNanoseconds <= 999999999;
    }
    default:
      return false;
  }
}

// One line without its line feed; false when it is not one the table describes.
bool ParseLine(std::string_view line, JournalEntry& out) {
  const std::size_t tab = line.find('\t');
  // Without a tab the whole line is the word; such a line still fails below, since each row has at
  // least one field.
  const KindRow* row = RowOf(line.substr(0, tab));
  if (row == nullptr) return false;
  JournalEntry entry;
  entry.kind = row->kind;
  std::string_view rest = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
  // Tells an empty last field from a missing one: "from" and a tab gives an empty text, "from"
  // alone is refused.
  bool more = tab != std::string_view::npos;
  std::string value;
  for (const char field : row->fields) {
    if (!more) return false;
    const std::size_t next = rest.find('\t');
    more = next != std::string_view::npos;
    // Split first and unescaped after: tabs inside a field are written escaped, so a bare tab is
    // always a separator.
    if (!UnescapeField(rest.substr(0, next), value) || !SetField(entry, field, value)) return false;
    rest = more ? rest.substr(next + 1) : std::string_view();
  }
  if (more) return false;  // a field too many
  out = std::move(entry);
  return true;
}

}  // namespace

bool IsJournalDir(std::string_view path) {
  if (path.size() < 1 || path.front() != '/' || path.back() != '/') return false;
  // Starts after the leading '/', so the root "/" itself passes without a round of the loop.
  for (std::size_t start = 1; start < path.size();) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

std::string JournalPath(std::string_view dir) {
  std::string out = "/";
  // A relative one lies in the working directory.
  std::string absolute;
  if (!dir.starts_with('/')) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) absolute.append(cwd).append("/");
    absolute.append(dir);
    // The view now points into the string above, which is declared outside this block so that it
    // lives as long as the view.
    dir = absolute;
  }
  bool dotDot = false;
  for (std::size_t start = 0; start < dir.size();) {
    std::size_t slash = dir.find('/', start);
    if (slash == std::string_view::npos) slash = dir.size();
    const std::string_view part = dir.substr(start, slash - start);
    // Empty and "." components drop out here, while ".." is kept for the file system:
    // "/srv//a/./b" becomes "/srv/a/b/".
    if (!part.empty() && part != ".") out.append(part).append("/");
    dotDot = dotDot || part == "..";
    start = slash + 1;
  }
  if (!dotDot) return out;
  // A ".." after a link leads where the link leads: only the file system can tell.
  std::string name;
  std::string_view parent(out);
  parent.remove_suffix(1);
  char real[PATH_MAX];
  if (::realpath(out.c_str(), real) != nullptr) {
    std::string resolved = real;
    // realpath gives no trailing '/' except for the root, which must not get a second one.
    return resolved.back() == '/' ? resolved : resolved + "/";
  }
  // The whole path may fail to resolve because its last directory does not exist yet. Then the
  // part above is resolved and the name put back: for "/srv/x/../new/", with x a plain directory,
  // "/srv/x/../" gives "/srv" and the result is "/srv/new/".
  const std::size_t last = parent.rfind('/');
  name = std::string(parent.substr(last + 1));
  const std::string above(parent.substr(0, last + 1));
  // Returned with its ".." still in it, a form IsJournalDir refuses, so a line naming it would not
  // be read back.
  if (name == ".." || ::realpath(above.c_str(), real) == nullptr) return out;
  std::string resolved = real;
  if (resolved.back() != '/') resolved += '/';
  return resolved + name + "/";
}

std::string EntryLine(const JournalEntry& entry) {
  const KindRow* row = RowOf(entry.kind);
  std::string line(row->word);
  for (const char field : row->fields) {
    line += '\t';
    // Escaping keeps a tab or line feed in a file name from splitting the field or the line.
    AppendEscapedField(line, FieldText(entry, field));
  }
  return line;
}

bool ParseJournalText(std::string_view text, JournalText& out) {
  out = {};
  const std::size_t headerEnd = text.find('\n');
  // The header counts only with its line feed and must match exactly, so a journal of another
  // format number is refused as a whole.
  if (headerEnd == std::string_view::npos || text.substr(0, headerEnd) != kJournalHeader) return false;
  for (std::size_t start = headerEnd + 1; start < text.size();) {
    const std::size_t stop = text.find('\n', start);
    if (stop == std::string_view::npos) {
      out.cut = true;  // the last line, cut short by a kill
      break;
    }
    JournalEntry entry;
    if (!ParseLine(text.substr(start, stop - start), entry)) {
      // Reading ends at the first bad line, even if good ones follow: the entries are then an
      // unbroken beginning of the run, with no gap in the middle.
      out.cut = true;
      break;
    }
    // The tree's line comes first, and only there.
    if ((entry.kind == JournalKind::kTree) != out.entries.empty()) {
      // Reached by a first line of another kind, which leaves the entries empty and makes the
      // result false, and by a second tree line, which keeps the entries before it.
      out.cut = true;
      break;
    }
    out.entries.push_back(std::move(entry));
    start = stop + 1;
  }
  // A cut journal still counts as read once its tree line is whole; callers learn of the cut from
  // the flag alone.
  return !out.entries.empty();
}
