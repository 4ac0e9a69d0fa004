// A run's plan, told.
#include "install/plan/plan_output.h"

#include <cstdio>

#include "install/plan/moved_dirs.h"
#include "support/console.h"
#include "support/field_escape.h"

namespace {

// Tells a RunPlan on the console in two forms: sentences for a person, and tab-separated records
// for a program. PrintInstallPlan and PrintReplacePlan write their own lines about directories and
// share PrintPending and PrintFiles. PrintPorcelainPlan sends its records through Porcelain, which
// escapes each field before joining it, so a tab or line feed in a path cannot split a record.
// PrintPorcelainEnd adds the closing record in a call of its own.
std::string Octal(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string Owner(uid_t uid, gid_t gid) { return std::to_string(uid) + ":" + std::to_string(gid); }

// What the data file update writes into each data file.
std::string UpdatedFields(const std::string& name) {
  if (name == kConfigFile) return "the version, the directories and the UTF-8 console flag";
  if (name == kMsgBasesFile) return "each message base's directory";
  // Any name but the two above ends here, so callers ask only about data files.
  return "each file base's directory";
}

// Why a file is reset: "other bytes, mode 0750 -> 0755, owner 1000:1000 -> 0:0".
std::string Reasons(const PlannedFile& f) {
  std::string why;
  const auto add = [&why](const std::string& reason) {
    if (!why.empty()) why += ", ";
    why += reason;
  };
  if (f.content) add("other bytes");
  if (f.mode) add("mode " + Octal(f.oldMode) + " -> " + Octal(f.newMode));
  if (f.owner) add("owner " + Owner(f.oldUid, f.oldGid) + " -> " + Owner(f.newUid, f.newGid));
  return why;
}

void PrintFiles(const RunPlan& plan) {
  for (const PlannedFile& f : plan.files) {
    // Only replaced files get a line of their own; new and unchanged ones appear just in the
    // counts below.
    if (f.action != PlannedFile::Action::kReplace) continue;
    std::string lead = "Reset to the release's";
    // A standing file is updated from itself, so its line does not speak of a reset; a data file
    // from another source is told as both reset and updated.
    if (f.source == PlannedFile::Source::kStanding) {
      lead = "Updated (" + UpdatedFields(f.name) + ")";
    } else if (f.dataFile) {
      lead += " and updated (" + UpdatedFields(f.name) + ")";
    }
    ConsoleLine(lead + "; yours kept in backup/: " + VisibleText(f.Path()) + " (" + Reasons(f) + ")");
  }
  ConsoleLine("New files: " + std::to_string(plan.Count(PlannedFile::Action::kPlace)) +
              ", replaced: " + std::to_string(plan.Count(PlannedFile::Action::kReplace)) +
              ", unchanged: " + std::to_string(plan.Count(PlannedFile::Action::kLeave)));
  for (std::size_t i = 0; i < plan.room.size(); ++i) {
    const PlannedRoom& room = plan.room[i];
    // The first entry is told without its place; later ones name theirs, so that several lines can
    // be told apart.
    const std::string where = i == 0 ? std::string() : " on " + VisibleText(room.where);
    // The need is rounded up and the free room down, so the figures never flatter: 1025 bytes
    // needed shows as 2 KiB, 2047 bytes free as 1 KiB.
    ConsoleLine("Room needed" + where + ": " + std::to_string((room.needed + 1023) / 1024) +
                " KiB, free: " + std::to_string(room.free / 1024) + " KiB");
  }
}

void PrintPending(const RunPlan& plan) {
  for (const std::string& folder : plan.pendingUndo) {
    ConsoleLine("Undo first: the unfinished run in " + VisibleText(folder));
  }
}

// A field of a porcelain line: a backslash, tab and line feed as \\, \t and \n, and every other byte
// that could drive a terminal escaped as the console lines show it (\033): printf '%b' turns each
// back.
void AppendPorcelainField(std::string& out, std::string_view text) {
  std::size_t start = 0;
  // The loop runs one step past the last byte, so that the final stretch of ordinary text is
  // written too. For a, tab, b it writes "a" and the escaped tab at i = 1, then "b" at i = 3.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\\' && text[i] != '\t' && text[i] != '\n') continue;
    out += VisibleText(text.substr(start, i - start));
    if (i < text.size()) AppendEscapedField(out, text.substr(i, 1));
    start = i + 1;
  }
}

void Porcelain(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& f : fields) {
    // The tab depends on the line having text already, so the first field must not be empty;
    // callers put a fixed word there.
    if (!line.empty()) line += '\t';
    AppendPorcelainField(line, f);
  }
  PorcelainLine(line);
}

}  // namespace

void PrintInstallPlan(const RunPlan& plan, const InstallPlan& dirs, const ChosenDirs* recorded) {
  ConsoleLine("Check only: nothing is written");
  PrintPending(plan);
  // Only the path is shown here; the failure's detail appears in the porcelain "stop" record.
  for (const Failure& f : plan.refusals) ConsoleLine(std::string(kMovedAwayLead) + VisibleText(f.path));
  for (const PlannedDir& dir : plan.makeDirs) {
    std::string line = "Directory to make: " + VisibleText(dir.path);
    // The owner is told only where it differs from the effective user running the check.
    if (dir.owner != ::geteuid()) line += " (owner " + Owner(dir.owner, dir.group) + ")";
    ConsoleLine(line);
  }
  // The chosen directories, against those the installation there records.
  for (const PlanDirectory& dir : kPlanDirectories) {
    if (dir.chosen == nullptr) continue;
    std::string line = std::string(dir.formLabel) + ": " + VisibleText(dirs.Dir(dir.base).Str());
    // With a null recorded there is nothing to compare, and the directory stands alone on its
    // line.
    if (recorded != nullptr) {
      const std::string& was = recorded->*dir.chosen;
      line += was == dirs.Dir(dir.base).Str() ? " (as recorded)" : " (recorded: " + VisibleText(was) + ")";
    }
    ConsoleLine(line);
  }
  PrintFiles(plan);
}

void PrintReplacePlan(const RunPlan& plan, const std::string& data) {
  ConsoleLine("Check only: nothing is written");
  PrintPending(plan);
  ConsoleLine("Data directory: " + VisibleText(data) + " (as recorded)");
  PrintFiles(plan);
}

void PrintPorcelainPlan(const RunPlan& plan, bool check) {
  Porcelain({"plan", check ? "check" : "run"});
  for (const std::string& folder : plan.pendingUndo) Porcelain({"undo", folder});
  for (const PlannedDir& dir : plan.makeDirs) {
    Porcelain({"make", dir.path, std::to_string(dir.owner), std::to_string(dir.group)});
  }
  for (const PlannedFile& f : plan.files) {
    switch (f.action) {
      case PlannedFile::Action::kPlace:
        Porcelain({"place", f.Path(), Octal(f.newMode), std::to_string(f.newUid), std::to_string(f.newGid)});
        break;
      case PlannedFile::Action::kReplace: {
        std::string why;
        // Flags that are set are joined by commas: content and owner give "content,owner". Unlike
        // Reasons, this also adds "data", which marks a data file rather than a difference.
        for (const auto& [on, word] : {std::pair{f.content, "content"}, std::pair{f.mode, "mode"},
                                       std::pair{f.owner, "owner"}, std::pair{f.dataFile, "data"}}) {
          if (!on) continue;
          if (!why.empty()) why += ",";
          why += word;
        }
        // Each owner is one "uid:gid" field here, while the "place" and "make" records give the
        // two numbers as separate fields.
        Porcelain({"replace", f.Path(), why, Octal(f.oldMode), Octal(f.newMode), Owner(f.oldUid, f.oldGid),
                   Owner(f.newUid, f.newGid)});
        break;
      }
      case PlannedFile::Action::kLeave:
        // Unchanged files are listed one by one, where PrintFiles only counts them.
        Porcelain({"leave", f.Path()});
        break;
    }
  }
  for (const PlannedRoom& room : plan.room) {
    // The numbers go out as the plan holds them, not rounded to KiB, and the first entry names its
    // place as well.
    Porcelain({"room", room.where, std::to_string(room.needed), std::to_string(room.free)});
  }
  const auto because = [](const std::string& word, const Failure& f) {
    std::string reason = ErrorReason(f.code);
    // Reason and detail share one field, parted by a blank, so the record has three fields with or
    // without a detail.
    if (!f.detail.empty()) reason += " " + f.detail;
    Porcelain({word, f.path, reason});
  };
  for (const Failure& f : plan.skipped) because("skip", f);
  for (const Failure& f : plan.refusals) because("stop", f);
  // Refusals and stoppers both come out as "stop", refusals first; only the reason tells them
  // apart.
  for (const Failure& f : plan.stoppers) because("stop", f);
}

void PrintPorcelainEnd(int status, const std::string& run, bool changed) {
  // An empty run is written as "-", so that the third field is never blank.
  Porcelain({"end", std::to_string(status), run.empty() ? "-" : run, changed ? "changed" : "unchanged"});
}
