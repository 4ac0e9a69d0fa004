// The journal as it is read back: texts a kill cut or someone else wrote, every kind written and
// read again, the directories a journal names, and the journals ReadRunJournal refuses to act on.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "install/transaction/journal_entry.h"
#include "install/transaction/run_journal.h"
#include "support/directory.h"
#include "support/failure.h"
#include "tests/harness/other_user.h"
#include "tests/harness/root_only.h"
#include "tests/harness/temp_dir.h"

namespace {

// kJournalHeader has no line feed of its own, so the texts here add it. The first line has to
// match to its very end: the rows where a carriage return follows the header, or where its line
// feed is missing, are not read at all.
const std::string kHeader = std::string(kJournalHeader) + "\n";
// A readable journal has to begin with this entry: the directory, then the identity of the tree as
// text. It counts as the first entry in the `kept` numbers of the table below.
const std::string kTreeLine = "tree\t/srv/bbs/\tfs00c0ffee00000001:2:1797575934.439851497\n";
// The fields of an identity, parted by colons: inode, size, seconds.nanoseconds, and the hash as
// 16 hex digits, or '-' where there is none.
const std::string kId = "10986277:8192:1797575957.540503825:1faa101fc2fdee3d";
// Two entries: the tree and one file the run placed.
const std::string kBegun = kHeader + kTreeLine + "placing\t/srv/bbs/\ttavrin.dat\t" + kId + "\n";
// A whole line after the one a row is about: it is never read once that one was not.
const std::string kAfter = "gone\t/srv/bbs/\tafter\n";

// Every field of an entry, so that two entries compare whole and a difference reads.
std::string Described(const JournalEntry& e) {
  // EntryLine writes just the fields its kind carries, so comparing two lines would miss a field
  // that the reader set by mistake. This text holds them all, used by the kind or not.
  return "kind " + std::to_string(static_cast<int>(e.kind)) + " dir [" + e.dir + "] name [" + e.name + "] other [" +
         e.other + "] text [" + e.text + "] mode " + std::to_string(e.mode) + " to " + std::to_string(e.modeTo) +
         " uid " + std::to_string(e.uid) + " gid " + std::to_string(e.gid) + " id " + IdentityText(e.id) + " since " +
         std::to_string(e.sinceSeconds) + "." + std::to_string(e.sinceNanoseconds);
}

// The other fields keep their defaults, so a case sets just what its kind carries and Described
// shows any field the reader filled beyond that.
JournalEntry Entry(JournalKind kind) {
  JournalEntry e;
  e.kind = kind;
  return e;
}

// The identity goes in as given, with no escaping, so a row can break it at one point while the
// rest of the line stays well formed.
std::string Placing(const std::string& id) { return "placing\t/srv/bbs/\tx\t" + id + "\n"; }

// The text with each '@' made a NUL byte.
std::string Nul(std::string text) {
  // A literal with a real NUL in it would end there when it is made a std::string, and the row
  // would lose the rest of its line. So '@' marks the place, and a text passed here can have no
  // '@' of its own.
  for (char& c : text) {
    if (c == '@') c = '\0';
  }
  return text;
}

// A line that is not well formed ends the reading; it is not skipped. kBegun gives 2 entries and
// kAfter a third, so a bad line between them leaves `kept` at 2 with `cut` set, where a reader
// that skipped it would return 3. Rows with 4 are odd-looking lines that are valid: 2, the line
// itself, and kAfter. The result is false when not even the tree's entry could be read; `cut` is
// then set if the header was whole and text followed it, and stays false if the header itself
// failed or nothing came after it.
TEST(JournalEntryTest, ReadingStopsAtTheFirstLineThatIsNotTheProgramsAndKeepsWhatCameBefore) {
  // 10 MiB in one line, far past what a fixed line buffer would hold.
  const std::string huge(std::size_t{10} << 20, 'x');
  const struct {
    const char* what;
    std::string text;
    bool read;         // what ParseJournalText returns
    // Counts the tree's entry too, so a journal that is read has at least 1 here.
    std::size_t kept;  // the entries before the line that stopped it
    bool cut;
  } cases[] = {
      {"whole", kBegun + kAfter, true, 3, false},
      {"only the tree", kHeader + kTreeLine, true, 1, false},
      {"a cut last line", kBegun + "gone\t/srv/bbs/\taf", true, 2, true},
      {"a whole last line but its line feed", kBegun + "gone\t/srv/bbs/\tafter", true, 2, true},
      {"a NUL byte in a name", kBegun + Nul("gone\t/srv/bbs/\taf@ter\n") + kAfter, true, 2, true},
      {"a NUL byte in a directory", kBegun + Nul("made\t/srv/@/\n") + kAfter, true, 2, true},
      {"a folder place that leads out of the folder", kBegun + "writes\t/srv/bbs/data/\t../../etc/\n" + kAfter, true, 2,
       true},
      {"a folder place that is absolute", kBegun + "writes\t/srv/bbs/data/\t/etc/\n" + kAfter, true, 2, true},
      {"a folder place of an option", kBegun + "writes\t/var/data/\tdata=/\n" + kAfter, true, 4, false},
      {"a NUL byte after a mode", kBegun + Nul("mode\t/srv/bbs/\tx\t4755@\t") + kId + "\n" + kAfter, true, 2, true},
      {"an unknown kind", kBegun + "deleted\t/srv/bbs/\tx\n" + kAfter, true, 2, true},
      {"a kind in other letters", kBegun + "Gone\t/srv/bbs/\tx\n" + kAfter, true, 2, true},
      {"an empty line", kBegun + "\n" + kAfter, true, 2, true},
      {"a kind without its fields", kBegun + "end\n" + kAfter, true, 2, true},
      {"a field too few", kBegun + "gone\t/srv/bbs/\n" + kAfter, true, 2, true},
      {"a field too many", kBegun + "gone\t/srv/bbs/\tx\ty\n" + kAfter, true, 2, true},
      {"an empty field too many", kBegun + "gone\t/srv/bbs/\tx\t\n" + kAfter, true, 2, true},
      {"a bad escape", kBegun + "gone\t/srv/bbs/\tx\\q\n" + kAfter, true, 2, true},
      {"a backslash ending a field", kBegun + "gone\t/srv/bbs/\tx\\\n" + kAfter, true, 2, true},
      {"a relative directory", kBegun + "gone\tsrv/bbs/\tx\n" + kAfter, true, 2, true},
      {"a directory with ..", kBegun + "gone\t/srv/../etc/\tpasswd\n" + kAfter, true, 2, true},
      {"a directory with .", kBegun + "gone\t/srv/./bbs/\tx\n" + kAfter, true, 2, true},
      {"a directory with //", kBegun + "gone\t/srv//bbs/\tx\n" + kAfter, true, 2, true},
      {"a directory without its last /", kBegun + "gone\t/srv/bbs\tx\n" + kAfter, true, 2, true},
      {"an escaped line feed after ..", kBegun + "made\t/srv/..\\n/\n" + kAfter, true, 4, false},
      {"a second directory with ..", kBegun + "moved\t/srv/bbs/\tx\t/srv/bbs/../../etc/\t" + kId + "\n" + kAfter, true,
       2, true},
      {"a name with /", kBegun + "gone\t/srv/bbs/\tdata/x\n" + kAfter, true, 2, true},
      {"a name that is ..", kBegun + "gone\t/srv/bbs/\t..\n" + kAfter, true, 2, true},
      {"an empty name", kBegun + "gone\t/srv/bbs/\t\n" + kAfter, true, 2, true},
      {"a mode with an 8", kBegun + "mode\t/srv/bbs/\tx\t4758\t" + kId + "\n" + kAfter, true, 2, true},
      {"a mode past 7777", kBegun + "mode\t/srv/bbs/\tx\t17777\t" + kId + "\n" + kAfter, true, 2, true},
      {"a negative mode", kBegun + "mode\t/srv/bbs/\tx\t-1\t" + kId + "\n" + kAfter, true, 2, true},
      {"a mode with a space", kBegun + "mode\t/srv/bbs/\tx\t 755\t" + kId + "\n" + kAfter, true, 2, true},
      {"an owner that is a name", kBegun + "removed\t/srv/bbs/logs/\t755\troot\t0\n" + kAfter, true, 2, true},
      {"an owner past 32 bits", kBegun + "removed\t/srv/bbs/logs/\t755\t4294967296\t0\n" + kAfter, true, 2, true},
      {"an identity without nanoseconds", kBegun + Placing("1:2:3:-") + kAfter, true, 2, true},
      {"an identity without a hash", kBegun + Placing("1:2:3.4") + kAfter, true, 2, true},
      {"an identity with a short hash", kBegun + Placing("1:2:3.4:1faa101f") + kAfter, true, 2, true},
      {"an identity with a negative size", kBegun + Placing("1:-2:3.4:-") + kAfter, true, 2, true},
      {"an identity with a second too many", kBegun + Placing("1:2:3.1000000000:-") + kAfter, true, 2, true},
      {"an identity with more after it", kBegun + Placing("1:2:3.4:-:5") + kAfter, true, 2, true},
      {"a time without nanoseconds", kBegun + "boot\tm\t1797575934\n" + kAfter, true, 2, true},
      {"a time with too many", kBegun + "boot\tm\t1797575934.1000000000\n" + kAfter, true, 2, true},
      {"a huge line of no kind", kBegun + huge + "\n" + kAfter, true, 2, true},
      {"a huge cut line", kBegun + "gone\t/srv/bbs/\t" + huge, true, 2, true},
      {"a huge name, whole", kBegun + "gone\t/srv/bbs/\t" + huge + "\n" + kAfter, true, 4, false},
      {"a second tree line", kBegun + "tree\t/srv/other/\tfs9:9:9.9\n" + kAfter, true, 2, true},
      {"no tree line first", kHeader + "placing\t/srv/bbs/\ttavrin.dat\t" + kId + "\n", false, 0, true},
      {"a broken tree line", kHeader + "tree\t/srv/bbs\tfs1\n" + kAfter, false, 0, true},
      {"a cut tree line", kHeader + "tree\t/srv/bbs/\tfs1", false, 0, true},
      {"the header alone", kHeader, false, 0, false},
      {"a cut header", std::string(kJournalHeader.substr(0, 10)), false, 0, false},
      {"a header without its line feed", std::string(kJournalHeader), false, 0, false},
      {"a header of another version", "tavrin-install journal 1\n" + kTreeLine + kAfter, false, 0, false},
      {"a header of a later version", "tavrin-install journal 20\n" + kTreeLine + kAfter, false, 0, false},
      {"a header with a carriage return", std::string(kJournalHeader) + "\r\n" + kTreeLine, false, 0, false},
      {"nothing", "", false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JournalText parsed;
    // What was there before is not kept.
    parsed.entries.push_back(Entry(JournalKind::kTree));
    // Starts as the opposite of what the row expects, so the check below passes only if
    // ParseJournalText sets the flag itself, also when it returns false.
    parsed.cut = !c.cut;
    EXPECT_EQ(ParseJournalText(c.text, parsed), c.read);
    EXPECT_EQ(parsed.entries.size(), c.kept);
    EXPECT_EQ(parsed.cut, c.cut);
    // Rows that are not read have no entries. The entry pushed in above is a tree's as well, so it
    // is the count, not this check, that shows it was dropped.
    if (!parsed.entries.empty()) {
      EXPECT_EQ(parsed.entries[0].kind, JournalKind::kTree);
    }
    // The second entry of kBegun is the file placed, and it has to come through unchanged whatever
    // line follows it.
    if (c.kept >= 2 && c.text.starts_with(kBegun)) {
      EXPECT_EQ(parsed.entries[1].name, "tavrin.dat");
    }
  }
  // Read whole, however long its line.
  JournalText parsed;
  // The table counts entries only. This shows that the long name also comes back at its full
  // length, not shortened.
  ASSERT_TRUE(ParseJournalText(kBegun + "gone\t/srv/bbs/\t" + huge + "\n", parsed));
  ASSERT_EQ(parsed.entries.size(), 3u);
  EXPECT_EQ(parsed.entries[2].name.size(), huge.size());
}

// Fields with every byte the writer escapes, and others near them.
const std::string kDir = "/srv/b\tb s/da\\ta/\n/";
const std::string kName = "na\\t\tme\n\\";
// The last component is a backslash and the letter n, not a line feed. It is written with the
// backslash doubled and has to come back as the same two characters.
const std::string kOther = "/srv/bbs/backup/20261215-143000/\\n/";
// Tab, line feed and backslash are escaped; the space and the carriage return go into the line as
// they are, so a reader must not trim the end of a line.
const std::string kText = "te\txt\\\n\\\\ \r";

// Values at their limits: the largest 64-bit inode, and the most nanoseconds a time may have,
// since the table above refuses 1000000000. Seconds and nanoseconds are written side by side, not
// added up: -1 and 999999999 give -1.999999999, though the moment meant is one nanosecond before
// the epoch.
FileIdentity Hashed() {
  FileIdentity id;
  id.inode = 18446744073709551615u;
  id.size = 8192;
  id.seconds = -1;
  id.nanoseconds = 999999999;
  id.hash = 0x1faa101fc2fdee3d;
  id.hashed = true;
  return id;
}

// Each entry is checked in both directions: against a line spelled out by hand, then read back and
// compared field by field. Reading back alone would still pass if writer and reader changed their
// format together, and journals already on disk could then no longer be read.
TEST(JournalEntryTest, EveryKindReadsBackAsItWasWritten) {
  // `hashed` is left unset, so the hash is written as '-'. The 5 nanoseconds are padded to nine
  // digits, .000000005, so that the field also reads as a decimal fraction.
  FileIdentity plain;
  plain.inode = 7;
  plain.size = 0;
  plain.seconds = 1797575957;
  plain.nanoseconds = 5;
  const auto with = [](JournalKind kind, const std::function<void(JournalEntry&)>& set) {
    JournalEntry e = Entry(kind);
    set(e);
    return e;
  };
  const struct {
    JournalEntry entry;
    std::string line;  // what EntryLine writes of it
  } cases[] = {
      {with(JournalKind::kTree,
            [](JournalEntry& e) {
              // The identity of the tree takes any text here. Whether it is the right one is not
              // the parser's concern; ReadRunJournal compares it with the tree it is given.
              e.dir = kDir;
              e.text = kText;
            }),
       "tree\t/srv/b\\tb s/da\\\\ta/\\n/\tte\\txt\\\\\\n\\\\\\\\ \r"},
      {with(JournalKind::kBoot,
            [](JournalEntry& e) {
              e.text = kText;
              e.sinceSeconds = 1797575934;
              e.sinceNanoseconds = 1;
            }),
       "boot\tte\\txt\\\\\\n\\\\\\\\ \r\t1797575934.000000001"},
      {with(JournalKind::kRollsBack, [](JournalEntry& e) { e.text = "20261215-143000-02"; }),
       "rolls back\t20261215-143000-02"},
      {with(JournalKind::kFrom, [](JournalEntry& e) { e.text = "42:8192:1.5:1.6\t/srv/bbs/\t/srv/bbs/data/"; }),
       "from\t42:8192:1.5:1.6\\t/srv/bbs/\\t/srv/bbs/data/"},
      {with(JournalKind::kMaking, [](JournalEntry& e) { e.dir = kDir; }), "making\t/srv/b\\tb s/da\\\\ta/\\n/"},
      {with(JournalKind::kMade, [](JournalEntry& e) { e.dir = "/"; }), "made\t/"},
      {with(JournalKind::kWrites,
            [](JournalEntry& e) {
              e.dir = "/srv/bbs/";
              e.text = "";
            }),
       "writes\t/srv/bbs/\t"},
      {with(JournalKind::kWillPlace,
            [](JournalEntry& e) {
              e.dir = "/srv/bbs/";
              e.name = kName;
            }),
       "will place\t/srv/bbs/\tna\\\\t\\tme\\n\\\\"},
      {with(JournalKind::kPlacing,
            [](JournalEntry& e) {
              e.dir = kDir;
              e.name = "tavsrv";
              e.id = Hashed();
            }),
       "placing\t/srv/b\\tb s/da\\\\ta/\\n/\ttavsrv\t18446744073709551615:8192:-1.999999999:1faa101fc2fdee3d"},
      {with(JournalKind::kKept,
            [&](JournalEntry& e) {
              e.dir = "/srv/bbs/";
              e.name = kName;
              e.other = kOther;
              // Modes are written in octal without a leading 0, so 04755 becomes 4755.
              e.mode = 04755;
              e.id = plain;
            }),
       "kept\t/srv/bbs/\tna\\\\t\\tme\\n\\\\\t/srv/bbs/backup/20261215-143000/\\\\n/"
       "\t4755\t7:0:1797575957.000000005:-"},
      {with(JournalKind::kWriting,
            [&](JournalEntry& e) {
              e.dir = "/srv/bbs/";
              e.name = "tavrin.dat";
              e.id = plain;
            }),
       "writing\t/srv/bbs/\ttavrin.dat\t7:0:1797575957.000000005:-"},
      {with(JournalKind::kPlaced,
            [](JournalEntry& e) {
              e.dir = "/srv/bbs/";
              e.name = "tavrin.dat";
              e.id = Hashed();
            }),
       "placed\t/srv/bbs/\ttavrin.dat\t18446744073709551615:8192:-1.999999999:1faa101fc2fdee3d"},
      {with(JournalKind::kMode,
            [&](JournalEntry& e) {
              e.dir = "/srv/bbs/";
              e.name = "tavsrv";
              e.mode = 06755;
              e.id = plain;
            }),
       "mode\t/srv/bbs/\ttavsrv\t6755\t7:0:1797575957.000000005:-"},
      {with(JournalKind::kGone,
            [](JournalEntry& e) {
              e.dir = kDir;
              e.name = kName;
            }),
       "gone\t/srv/b\\tb s/da\\\\ta/\\n/\tna\\\\t\\tme\\n\\\\"},
      {with(JournalKind::kMoved,
            [](JournalEntry& e) {
              e.dir = "/srv/bbs/";
              e.name = "x";
              // The second directory of an entry has to be well formed just like the first: the
              // table above refuses one with '..' in it.
              e.other = kOther;
              e.id = Hashed();
            }),
       "moved\t/srv/bbs/\tx\t/srv/bbs/backup/20261215-143000/\\\\n/\t"
       "18446744073709551615:8192:-1.999999999:1faa101fc2fdee3d"},
      {with(JournalKind::kChmod,
            [&](JournalEntry& e) {
              e.dir = "/srv/bbs/";
              e.name = "x";
              // The mode before comes first in the line, then the mode after. 07777 is the highest
              // a mode may be; 17777 is refused above.
              e.mode = 0755;
              e.modeTo = 07777;
              e.id = plain;
            }),
       "chmod\t/srv/bbs/\tx\t755\t7777\t7:0:1797575957.000000005:-"},
      {with(JournalKind::kRemoved,
            [](JournalEntry& e) {
              e.dir = kDir;
              // A mode of 0 is still written, as a single 0. The uid is the largest that fits 32
              // bits, one below the 4294967296 refused above; owner and group are in decimal,
              // unlike the mode.
              e.mode = 0;
              e.uid = 4294967295u;
              e.gid = 65534;
            }),
       "removed\t/srv/b\\tb s/da\\\\ta/\\n/\t0\t4294967295\t65534"},
      {with(JournalKind::kEnd, [](JournalEntry& e) { e.text = "rolled back"; }), "end\trolled back"},
  };
  // Collects the kinds that have a case, for the check after the loop.
  std::set<int> kinds;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    kinds.insert(static_cast<int>(c.entry.kind));
    // EntryLine gives no line feed; whoever writes the line adds it, as the parse below does.
    EXPECT_EQ(EntryLine(c.entry), c.line);
    // After a tree line, as in a journal; a tree line itself stands alone.
    const std::string tree = c.entry.kind == JournalKind::kTree ? "" : kTreeLine;
    JournalText parsed;
    // Stops the test on failure, since back() below needs at least one entry.
    ASSERT_TRUE(ParseJournalText(kHeader + tree + EntryLine(c.entry) + "\n", parsed));
    EXPECT_FALSE(parsed.cut);
    ASSERT_EQ(parsed.entries.size(), tree.empty() ? 1u : 2u);
    EXPECT_EQ(Described(parsed.entries.back()), Described(c.entry));
  }
  // kEnd is the last kind journal_entry.h declares.
  for (int kind = 0; kind <= static_cast<int>(JournalKind::kEnd); ++kind) {
    // Goes through the kinds by number, which relies on them counting up from 0 without gaps. A
    // kind added before kEnd without a case here fails the test.
    EXPECT_EQ(kinds.count(kind), 1u) << "kind " << kind << " has no case";
  }
}

// The real path of a fresh temporary directory, with its final '/'.
std::string RealDir(const TempDir& dir) {
  // JournalPath follows links when it resolves '..', so if the temporary directory were itself
  // reached through a link, the expected names built from its plain path would not match. The
  // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
  char real[PATH_MAX];
  EXPECT_NE(::realpath(dir.Path().c_str(), real), nullptr);
  return std::string(real) + "/";
}

// The reader refuses directories that are relative or have '.', '..' or '//' in them, so a
// directory has to be brought into this form before it is written to a journal. Dots and doubled
// slashes are dropped from the text, but '..' is resolved on disk, and links in a path without
// '..' keep their names.
TEST(JournalPathTest, ADirectoryIsNamedAbsoluteWithoutEmptyOrDotComponentsAndItsDotDotsResolved) {
  TempDir work;
  const std::string base = RealDir(work);
  for (const char* dir : {"a/b/", "x/deep/"}) ASSERT_EQ(std::system(("mkdir -p '" + base + dir + "'").c_str()), 0);
  // The link leads one level deeper than it stands, which tells the two ways of resolving '..'
  // apart: link/../ is x/ on disk, while striking the component from the text would give the base
  // directory.
  ASSERT_EQ(::symlink((base + "x/deep").c_str(), (base + "link").c_str()), 0);
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // At the root getcwd already ends in '/', and a second one would make the expected names start
  // with '//'.
  const std::string here = std::string(cwd) == "/" ? "/" : std::string(cwd) + "/";
  const struct {
    std::string dir;
    std::string named;
  } cases[] = {
      {"/srv/bbs/", "/srv/bbs/"},
      {"/srv/bbs", "/srv/bbs/"},
      {"/", "/"},
      {"//srv//bbs//", "/srv/bbs/"},
      {"/srv/./bbs/.", "/srv/bbs/"},
      {"/./", "/"},
      {"srv/bbs", here + "srv/bbs/"},
      {"./srv//bbs/", here + "srv/bbs/"},
      {base + "a/b/../", base + "a/"},
      {base + "a/b/../b/./../../x", base + "x/"},
      {base + "a//b/.././b/..", base + "a/"},
      {base + "a/b/../new/", base + "a/new/"},  // not there yet: its parent is
      {base + "link/", base + "link/"},         // a link without .. stays as it is named
      {base + "link/../", base + "x/"},         // .. of a link: where the link leads
      {base + "link/../new", base + "x/new/"},
      {base + "link/../../", base},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    const std::string named = JournalPath(c.dir);
    EXPECT_EQ(named, c.named);
    EXPECT_TRUE(IsJournalDir(named));
  }
}

// The same identity as in kTreeLine. ReadRunJournal is handed it as the tree at hand, and a
// journal is acted on only if its tree line carries the same text.
constexpr const char* kTreeId = "fs00c0ffee00000001:2:1797575934.439851497";

// A finished rollback's journal: four entries after the tree's.
const std::string kFinished = kHeader + "tree\t/srv/bbs/\t" + kTreeId + "\n" +
                              "boot\t0456a30a-bf98-443d-8601-d4a547e553e9:28\t1797575934.445145464\n" +
                              "rolls back\t20261215-143000\n" + "moved\t/srv/bbs/\ttavsrv\t/srv/bbs/backup/x/\t" + kId +
                              "\n" + "end\tdone\n";

// Each case prepares a `journal` in a folder of its own and has ReadRunJournal read it through the
// opened folder.
class JournalReadTest : public ::testing::Test {
 protected:
  // A run folder of its own for each journal.
  std::string NewRun() {
    // A fresh folder each time, because the cases put files, a pipe, a directory and a link at the
    // same name. The final '/' lets callers append the file name directly.
    const std::string run = work / ("run-" + std::to_string(++runs_)) + "/";
    EXPECT_EQ(::mkdir(run.c_str(), 0700), 0);
    return run;
  }

  // The mode is set after the text is written, as a read-only file could otherwise not be filled
  // by an ordinary user. chmod is also not subject to the umask, so the file has exactly the bits
  // the row is about.
  static void Write(const std::string& path, const std::string& text, mode_t mode = 0600) {
    WriteFileOrFail(path, text);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }

  // A Failure counts as true when something went wrong. Opening the folder is expected to work in
  // every case, so what is returned tells of the journal alone.
  Failure Read(const std::string& run, const std::string& treeId, RunRecord& record) {
    Directory dir;
    const Failure opened = OpenNamedDir(run, dir);
    EXPECT_FALSE(opened) << opened.path;
    return ReadRunJournal(dir, treeId, record);
  }

  TempDir work;
  int runs_ = 0;
};

// What ReadRunJournal made of a journal.
struct Outcome {
  // 0 when the journal may be acted on, else an errno value such as ENOENT or one of the kJournal
  // codes.
  int code;             // what it returns
  bool unbegun;         // a run killed as it began its journal
  // For kFinished that is 4: boot, rolls back, moved and end.
  std::size_t entries;  // read after the tree's line
  std::string end;      // the journal's end
  bool cut;             // a line not well formed ended it
};
// A refused journal leaves the record empty. `cut` stays false even for a broken tree line,
// although ParseJournalText sets its own flag for that text. The one refusal that does fill the
// record, for another tree's journal, is spelled out in its row.
Outcome Refused(int code, bool unbegun = false) { return {code, unbegun, 0, "", false}; }

// The rows change one thing at a time from a journal that is accepted, so each refusal has a
// single cause. Anything but a regular file with one name, mode 0600 and the right owner is
// refused as not private. The pipe has no writer, so a reader that opened it in the ordinary
// blocking way would hang here. `unbegun` is set only for texts that stop before the tree line is
// whole; a tree line that is complete but malformed, or another version's header, is unreadable
// without it.
TEST_F(JournalReadTest, OnlyAPrivateJournalOfTheTreeIsActedOn) {
  const std::string good = work / "good";
  // The target of the symbolic link in the table. It would be accepted under its own name, so the
  // refusal there is due to the link.
  Write(good, kFinished);
  // Takes off the last word and its line feed. The end line is then not whole and is dropped,
  // which leaves 3 of the 4 entries, no end, and `cut` set.
  const std::string cutEnd = kFinished.substr(0, kFinished.size() - 5);  // "end\td"
  // Differs from kTreeId in its middle number alone, 3 in place of 2, so a comparison of just the
  // first part would take the two for the same tree.
  const std::string otherTree = "fs00c0ffee00000001:3:1797575934.439851497";
  const struct {
    const char* what;
    // Gets the full path the journal should have, and may leave nothing there, as the row without
    // a journal does.
    std::function<void(const std::string& journal)> make;
    std::string treeId;
    Outcome outcome;
  } cases[] = {
      {"a private journal of the tree",
       [](const std::string& j) { Write(j, kFinished); },
       kTreeId,
       {0, false, 4, "done", false}},
      {"one whose end a kill cut", [&](const std::string& j) { Write(j, cutEnd); }, kTreeId, {0, false, 3, "", true}},
      {"none", [](const std::string&) {}, kTreeId, Refused(ENOENT)},
      {"a pipe", [](const std::string& j) { ASSERT_EQ(::mkfifo(j.c_str(), 0600), 0); }, kTreeId,
       Refused(kJournalNotPrivate)},
      {"a directory", [](const std::string& j) { ASSERT_EQ(::mkdir(j.c_str(), 0700), 0); }, kTreeId,
       Refused(kJournalNotPrivate)},
      {"a symbolic link to a private one",
       [&](const std::string& j) { ASSERT_EQ(::symlink(good.c_str(), j.c_str()), 0); }, kTreeId,
       Refused(kJournalNotPrivate)},
      {"one with a second name",
       [&](const std::string& j) {
         Write(j, kFinished);
         // The second name raises the file's link count to 2; its contents, mode and owner are
         // still those of an accepted journal.
         ASSERT_EQ(::link(j.c_str(), (j + ".second").c_str()), 0);
       },
       kTreeId, Refused(kJournalNotPrivate)},
      {"one others may read", [](const std::string& j) { Write(j, kFinished, 0644); }, kTreeId,
       Refused(kJournalNotPrivate)},
      {"one its group may write", [](const std::string& j) { Write(j, kFinished, 0620); }, kTreeId,
       Refused(kJournalNotPrivate)},
      {"a set-user-ID one", [](const std::string& j) { Write(j, kFinished, 04600); }, kTreeId,
       Refused(kJournalNotPrivate)},
      {"a read-only one", [](const std::string& j) { Write(j, kFinished, 0400); }, kTreeId,
       Refused(kJournalNotPrivate)},
      {"another tree's, read for its end",
       [](const std::string& j) { Write(j, kFinished); },
       otherTree,
       {kJournalOfAnotherTree, false, 4, "done", false}},
      {"one for a tree without an identity", [](const std::string& j) { Write(j, kHeader + "tree\t/srv/bbs/\t\n"); },
       "", Refused(kJournalOfAnotherTree)},
      {"one past 1 GiB, not read",
       [](const std::string& j) {
         Write(j, kFinished);
         // Grows the file to 1073741825 bytes, one past the limit, without writing them: the added
         // part is a hole that takes up hardly any disk space. The text at its start is a good
         // journal, so it is the size that gets it refused.
         ASSERT_EQ(::truncate(j.c_str(), (off_t{1} << 30) + 1), 0);
       },
       kTreeId, Refused(kJournalUnreadable)},
      {"one of another version", [](const std::string& j) { Write(j, "tavrin-install journal 1\n" + kFinished); },
       kTreeId, Refused(kJournalUnreadable)},
      {"one with a broken tree line", [](const std::string& j) { Write(j, kHeader + "tree\t/srv/bbs\tfs1\n"); },
       kTreeId, Refused(kJournalUnreadable)},
      {"an empty one", [](const std::string& j) { Write(j, ""); }, kTreeId, Refused(kJournalUnreadable, true)},
      {"a cut header", [](const std::string& j) { Write(j, kHeader.substr(0, 12)); }, kTreeId,
       Refused(kJournalUnreadable, true)},
      {"the header alone", [](const std::string& j) { Write(j, kHeader); }, kTreeId, Refused(kJournalUnreadable, true)},
      {"a cut tree line", [](const std::string& j) { Write(j, kHeader + "tree\t/srv/b"); }, kTreeId,
       Refused(kJournalUnreadable, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string run = NewRun();
    c.make(run + "journal");
    // New for each row, so nothing read for an earlier row can make a later one pass.
    RunRecord record;
    const Failure f = Read(run, c.treeId, record);
    const Outcome& want = c.outcome;
    EXPECT_EQ(f.code, want.code) << ErrorReason(f.code);
    // A failure names the journal itself, not its folder, also when there is no such file; success
    // names nothing.
    EXPECT_EQ(f.path, want.code == 0 ? "" : run + "journal");
    EXPECT_EQ(record.unbegun, want.unbegun);
    EXPECT_EQ(record.entries.size(), want.entries);
    EXPECT_EQ(record.end, want.end);
    EXPECT_EQ(record.cut, want.cut);
    // Wherever entries were read, the line naming the run rolled back is among them, also in the
    // journal with the cut end and in the other tree's.
    EXPECT_EQ(record.rollsBack, want.entries > 0 ? "20261215-143000" : "");
  }
}

TEST_F(JournalReadTest, AnotherUsersJournalIsNotActedOn) {
  // Giving a file to another user takes root. Root can also read the file whatever its owner, so
  // the refusal below comes from a check of the owner and not from a failed open.
  if (::geteuid() != 0) return SkipRootOnly("a file of another user needs root to make");
  const std::string run = NewRun();
  // Contents and mode are those of the accepted journal, which leaves the owner as the only
  // difference.
  Write(run + "journal", kFinished);
  ASSERT_EQ(::chown((run + "journal").c_str(), kOtherUser, kOtherUser), 0);
  RunRecord record;
  const Failure f = Read(run, kTreeId, record);
  EXPECT_EQ(f.code, kJournalNotPrivate) << ErrorReason(f.code);
  EXPECT_EQ(f.path, run + "journal");
  // The text is well formed, so entries here would mean it had been taken in despite the refusal.
  EXPECT_TRUE(record.entries.empty());
}

}  // namespace
