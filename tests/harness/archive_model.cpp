// A model of the install archive and of the runs of install extract and install auto over it.
#include "tests/harness/archive_model.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "support/utf8.h"
#include "tests/harness/install_tree.h"
#include "tests/harness/list_line.h"

namespace {

// The five bytes both headers begin with.
const std::string kMagic = {4, 'T', 'A', 'V', 26};

struct ModelEntry {
  std::string name;  // as the reader shows it: the length byte cut to 80
  bool safe = false;
  std::int32_t size = 0;
  bool executable = false;
  std::string section;
  int sectionLength = 0;
  std::int64_t dataStart = 0;
};

enum class WalkEnd { kClean, kDamaged, kReadError };

std::uint32_t Le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

bool NameIsSafe(const std::string& name, int lengthByte) {
  if (lengthByte > 80 || name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 32 || byte == 127) return false;
  }
  return true;
}

// The run's state the model carries between opens: the reads counted so far.
struct ModelRun {
  const std::string& bytes;
  Injection injection;
  int preads = 0;
  bool copyDone = false;     // the first data copy has happened (and, injected, failed)
  bool injectedHit = false;  // a failure came from the injected read error

  // True when this read fails.
  bool Read() {
    if (++preads != injection.preadNumber) return false;
    injectedHit = true;
    return true;
  }

  // Opening: false when the header is refused, by an injected read error too.
  bool Open() {
    if (Read()) return false;
    return bytes.size() >= 11 && bytes.compare(0, 5, kMagic) == 0 && bytes[5] == 3 && bytes[6] == 0;
  }

  // Walks from the first entry; hands each delivered entry to take(entry), which returns false to
  // stop the walk (an install step stops at its first failure). The walk's end, when it ended.
  template <typename Take>
  std::optional<WalkEnd> Walk(std::string_view selection, Take take) {
    std::int64_t at = 11;
    const auto size = static_cast<std::int64_t>(bytes.size());
    bool negative = false;
    for (;;) {
      if (Read()) return WalkEnd::kReadError;
      if (at == size) return negative ? WalkEnd::kDamaged : WalkEnd::kClean;
      if (at > size || size - at < 98) return WalkEnd::kDamaged;
      if (bytes.compare(static_cast<std::size_t>(at), 5, kMagic) != 0) return WalkEnd::kDamaged;
      const auto h = static_cast<std::size_t>(at);
      ModelEntry e;
      const int nameLength = static_cast<unsigned char>(bytes[h + 5]);
      e.name = bytes.substr(h + 6, static_cast<std::size_t>(std::min(nameLength, 80)));
      e.safe = NameIsSafe(e.name, nameLength);
      e.size = static_cast<std::int32_t>(Le32(bytes, h + 86));
      e.executable = bytes[h + 90] != 0;
      e.sectionLength = static_cast<unsigned char>(bytes[h + 91]);
      e.section = bytes.substr(h + 92, static_cast<std::size_t>(std::min(e.sectionLength, 6)));
      e.dataStart = at + 98;
      negative = negative || e.size < 0;
      const bool selected = selection == "ALL" || (e.sectionLength <= 6 && e.section == selection);
      if (selected) {
        if (!take(e)) return std::nullopt;
      } else if (e.size < 0) {
        return WalkEnd::kDamaged;
      }
      at = e.dataStart + std::max<std::int32_t>(e.size, 0);
    }
  }

  // Extracting an entry: its contents when it is written, nothing when it fails.
  std::optional<std::string> Extract(const ModelEntry& e) {
    if (!e.safe || e.size < 0) return std::nullopt;
    if (e.size > 0 && !copyDone) {
      copyDone = true;
      if (injection.firstCopy) {
        injectedHit = true;
        return std::nullopt;
      }
    }
    if (e.dataStart + e.size > static_cast<std::int64_t>(bytes.size())) return std::nullopt;
    return bytes.substr(static_cast<std::size_t>(e.dataStart), static_cast<std::size_t>(e.size));
  }
};

// The file an entry was written to, its contents now the entry's; executable once any entry of
// its name was.
void Written(std::map<std::string, ExpectedFile>& files, const std::string& path, const ModelEntry& e,
             const std::string& content) {
  ExpectedFile& file = files[path];
  file.content = content;
  file.executable = file.executable || e.executable;
}

constexpr const char* kStepLabels[] = {"Root files", "Data files",   "Display files",
                                       "Menu files", "Script files", "Documentation"};
constexpr const char* kStepDestinations[] = {
    "", "data/", "themes/default/text/", "themes/default/menus/", "themes/default/scripts/", "docs/"};

}  // namespace

std::string Shown(const std::string& text) {
  std::string out;
  const auto escape = [&out](char c) {
    const auto byte = static_cast<unsigned char>(c);
    out += {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
            static_cast<char>('0' + (byte & 7))};
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 128) {
      if (byte < 32 || byte == 127) {
        escape(text[i]);
      } else {
        out.push_back(text[i]);
      }
      ++i;
      continue;
    }
    // A character of several bytes stays whole, but for the C1 controls U+0080-U+009F; a byte that
    // starts none is escaped alone.
    const std::size_t length = std::max<std::size_t>(MultiByteCharAt(std::string_view(text).substr(i)), 1);
    const bool shown = length > 1 && DecodeUtf8Char(text.substr(i, length)) >= 0xA0;
    for (std::size_t k = i; k < i + length; ++k) {
      if (shown) {
        out.push_back(text[k]);
      } else {
        escape(text[k]);
      }
    }
    i += length;
  }
  return out;
}

PredictedRun PredictExtract(const std::string& archive, const Injection& injection) {
  PredictedRun run;
  ModelRun model{archive, injection};
  if (!model.Open()) {
    run.out = "Unable to open install_data.tav\n";
    ++run.causes;
  } else {
    run.out = "\nExtracting Mask: \"*\" to \"out/\"\n";
    bool first = true;
    const std::optional<WalkEnd> end = model.Walk("ALL", [&](const ModelEntry& e) {
      if (first) run.out += "\n";
      first = false;
      const std::optional<std::string> written = model.Extract(e);
      run.out += ExpectedListLine("Extracting: ", Shown("out/" + e.name), written ? "OK" : "ERROR");
      if (written) {
        Written(run.files, e.name, e, *written);
      } else {
        run.out += kExpectedEntryError;
        ++run.causes;
      }
      return true;
    });
    if (end != WalkEnd::kClean) ++run.causes;
    if (first) ++run.causes;  // nothing matched: a failure of its own
    run.out += "\nOperations complete\n";
  }
  run.injectedHit = model.injectedHit;
  return run;
}

PredictedRun PredictAuto(const std::string& archive, const Injection& injection, const std::string& root) {
  PredictedRun run;
  ModelRun model{archive, injection};
  run.out = "\nTavrin automated installation\n\nBase directory: " + root + "\n\n";
  bool failed = false;
  // The archive is opened once, and walked whole before anything is made: it must end cleanly and
  // hold only names that can be written. The steps then take the entries that walk listed, reading
  // no header again.
  std::vector<ModelEntry> listed;
  const auto list = [&listed](const ModelEntry& e) {
    listed.push_back(e);
    return e.safe;
  };
  if (!model.Open() || model.Walk("ALL", list) != WalkEnd::kClean) {
    run.out += "Unable to find install_data.tav\n";
    failed = true;
    run.targetExists = false;
  } else {
    run.dirs.insert(kInstallTreeDirs.begin(), kInstallTreeDirs.end());
    for (int step = 0; step < 6 && !failed; ++step) {
      run.out += "Extracting: " + std::string(kStepLabels[step]) + "\n";
      bool entryFailed = false;
      for (const ModelEntry& e : listed) {
        if (e.sectionLength > 6 || e.section != kStepSections[step]) continue;
        const std::optional<std::string> written = model.Extract(e);
        if (!written) {
          entryFailed = true;
          break;
        }
        Written(run.files, kStepDestinations[step] + e.name, e, *written);
      }
      if (entryFailed) {
        // Undone: the fresh root goes with everything in it.
        run.out += "Unable to extract file (disk full or access denied?)\n";
        run.out += "Run undone: the tree is as it was before the run\n";
        failed = true;
        run.targetExists = false;
        run.dirs.clear();
        run.files.clear();
      }
    }
    if (!failed) {
      run.out += "\nUpdating data files...\n\nInstallation complete\n";
      // The update rewrote the directories into them; their contents are the data file tests' concern.
      for (const char* path : {"tavrin.dat", "data/mbases.dat", "data/fbases.dat"}) {
        run.files[path].checkContent = false;
      }
    }
  }
  run.causes = failed ? 1 : 0;
  run.injectedHit = model.injectedHit;
  return run;
}
