// The directories of an installation, checked, made and opened in the order of the layout.
#include "install/install_tree.h"

#include <string>

#include "install/backup_keeper.h"

namespace {

// The operator's message for a directory of the tree that could not be made.
std::string CreateMessage(const Failure& failure, const TreeDir& where) {
  const std::string path = TreeDirPath(where);
  if (failure.code == kAlreadyExists) return "Directory already exists " + path;
  return "Unable to create: " + path;
}

// The option that puts a member elsewhere, as the operator knows it.
std::string_view OptionName(DirBase base) { return base == DirBase::Data ? "data=" : "theme="; }

// How a directory of the tree is reached: by the path the operator named (the root, or a member put
// elsewhere), or by a path below the root or below such a member.
enum class Via { kNamed, kBelowRoot, kBelowMember };
struct Route {
  Via via;
  std::string path;
};

Route RouteOf(const TreeDir& where) {
  const std::string member = BaseDir(where.base).Str();
  std::string_view below;
  if (where.base == DirBase::Root && where.below.empty()) return {Via::kNamed, member};
  if (where.base == DirBase::Root || BelowRoot(member, below)) {
    return {Via::kBelowRoot, std::string(below) + std::string(where.below)};
  }
  if (where.below.empty()) return {Via::kNamed, member};
  return {Via::kBelowMember, std::string(where.below)};
}

// Whether files are placed in the directory: a section's destination, or theme.ini's.
bool PlacesFiles(const TreeDir& where) {
  for (const InstallStep& step : kInstallSteps) {
    if (step.Destination == where) return true;
  }
  return where == kThemeDefaultDir;
}

}  // namespace

bool BelowRoot(std::string_view member, std::string_view& below) {
  const std::string& root = InstallDirs.RootDir.Str();
  if (root.empty() || member.size() <= root.size() || !member.starts_with(root)) return false;
  below = member.substr(root.size());
  return IsPlainRelative(below);
}

Failure InstallTree::Check(std::optional<TreeDir>* atFault) const {
  Directory root;
  const bool rootExists = !OpenNamedDir(InstallDirs.RootDir.Str(), root);
  for (const TreeDir& where : kTreeDirs) {
    const Route route = RouteOf(where);
    Failure failure;
    if (route.via == Via::kNamed) {
      failure = ProbeNamed(route.path, rule_);
    } else if (route.via == Via::kBelowRoot) {
      // Below a root that is still to be made, everything can be made once the root is.
      if (!rootExists) continue;
      failure = ProbeBelow(root, route.path, rule_);
    } else {
      Directory member;
      if (OpenNamedDir(BaseDir(where.base).Str(), member)) continue;  // made with it
      failure = ProbeBelow(member, route.path, rule_);
    }
    if (!failure) continue;
    if (atFault != nullptr) *atFault = where;
    return WithMessage(failure, CreateMessage(failure, where));
  }
  return {};
}

const Directory& InstallTree::Dir(const TreeDir& dir) const {
  for (const OpenDir& open : dirs_) {
    if (open.where == dir) return open.dir;
  }
  static const Directory none;
  return none;
}

Failure InstallTree::Reach(const TreeDir& where, Directory& out) {
  const Route route = RouteOf(where);
  if (route.via == Via::kNamed) return MakeNamed(route.path, rule_, made_, out);
  if (route.via == Via::kBelowRoot) return MakeBelow(Root(), route.path, rule_, made_, out);
  // A fixed directory below a member the operator put elsewhere: the member is open by now.
  return MakeBelow(Dir({where.base, ""}), route.path, rule_, made_, out);
}

Failure InstallTree::Create() {
  dirs_.clear();
  for (const TreeDir& where : kTreeDirs) {
    Directory dir;
    if (Failure failure = Reach(where, dir); failure) {
      // Nothing has been placed yet: what this run made goes again, so that the same command can
      // simply be run again once the cause is mended.
      RemoveCreated();
      return WithMessage(failure, CreateMessage(failure, where));
    }
    dirs_.push_back({where, std::move(dir)});
  }
  Directory themeDefault;
  if (Failure failure = OpenBelow(Dir({DirBase::Theme, ""}), kThemeDefaultDir.below, themeDefault); failure) {
    RemoveCreated();
    return WithMessage(failure, CreateMessage(failure, kThemeDefaultDir));
  }
  dirs_.push_back({kThemeDefaultDir, std::move(themeDefault)});
  return {};
}

void InstallTree::KeepReplacedFiles(BackupKeeper& keeper) {
  for (OpenDir& open : dirs_) {
    const TreeDir& where = open.where;
    if (!PlacesFiles(where)) continue;
    std::string place = BackupPlace(InstallDirs.RootDir.Str(), BaseDir(where.base).Str(), OptionName(where.base));
    place.append(where.below);
    keeper.AddPlace(open.dir, place);
    open.dir.SetKeeper(&keeper);
  }
}
