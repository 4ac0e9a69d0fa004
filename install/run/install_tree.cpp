// The directories of an installation, checked, made and opened in the order of the layout.
#include "install/run/install_tree.h"

#include <string>

#include "install/transaction/backup_keeper.h"

namespace {

// The operator's message for a directory of the tree that could not be made.
std::string CreateMessage(const Failure& failure, const InstallPlan& plan, const TreeDir& where) {
  const std::string path = TreeDirPath(plan, where);
  if (failure.code == kAlreadyExists) return "Directory already exists " + path;
  return "Unable to create: " + path;
}

// How a directory of the tree is reached: by the path the operator named (the root, or a member put
// elsewhere), or by a path below the root or below such a member.
enum class Via { kNamed, kBelowRoot, kBelowMember };
struct Route {
  Via via;
  std::string path;
};

Route RouteOf(const InstallPlan& plan, const TreeDir& where) {
  const std::string& member = plan.Dir(where.base).Str();
  std::string_view below;
  if (where.base == DirBase::Root && where.below.empty()) return {Via::kNamed, member};
  if (where.base == DirBase::Root || BelowRoot(plan.Root(), member, below)) {
    return {Via::kBelowRoot, std::string(below) + std::string(where.below)};
  }
  if (where.below.empty()) return {Via::kNamed, member};
  return {Via::kBelowMember, std::string(where.below)};
}

// Whether files are placed in the directory: a section's destination, or theme.ini's.
bool PlacesFiles(const TreeDir& where) {
  if (!PlanDirectoryOf(where.base).receivesFiles) return false;
  for (const InstallStep& step : kInstallSteps) {
    if (step.Destination == where) return true;
  }
  return where == kThemeDefaultDir;
}

}  // namespace

bool BelowRoot(std::string_view root, std::string_view member, std::string_view& below) {
  if (root.empty() || member.size() <= root.size() || !member.starts_with(root)) return false;
  below = member.substr(root.size());
  return IsPlainRelative(below);
}

Failure InstallTree::Reach(Walk walk, const TreeDir& where, Directory& out) {
  const Route route = RouteOf(plan_, where);
  if (walk == Walk::kMake) {
    if (route.via == Via::kNamed) return MakeNamed(route.path, rule_, made_, out);
    if (route.via == Via::kBelowRoot) return MakeBelow(Root(), route.path, rule_, made_, out);
    // A fixed directory below a member the operator put elsewhere: the member is open by now.
    return MakeBelow(Dir({where.base, ""}), route.path, rule_, made_, out);
  }
  if (route.via == Via::kNamed) return ProbeNamed(route.path, rule_);
  // Below a directory that is still to be made, everything can be made once it is.
  const std::string_view base =
      route.via == Via::kBelowRoot ? std::string_view(plan_.Root()) : std::string_view(plan_.Dir(where.base).Str());
  Directory opened;
  if (OpenNamedDir(base, opened)) return {};
  return ProbeBelow(opened, route.path, rule_);
}

Failure InstallTree::WalkTree(Walk walk, std::optional<TreeDir>* atFault,
                              const std::function<Failure(const Directory& root)>& rootMade) {
  if (walk == Walk::kMake) dirs_.clear();
  for (const TreeDir& where : kTreeDirs) {
    Directory dir;
    if (Failure failure = Reach(walk, where, dir); failure) {
      if (atFault != nullptr) *atFault = where;
      return WithMessage(failure, CreateMessage(failure, plan_, where));
    }
    if (walk == Walk::kProbe) continue;
    dirs_.push_back({where, std::move(dir)});
    if (rootMade && where == TreeDir{DirBase::Root, ""}) {
      if (Failure failure = rootMade(dirs_.back().dir); failure) return failure;
    }
  }
  if (walk == Walk::kProbe) return {};
  Directory themeDefault;
  if (Failure failure = OpenBelow(Dir({DirBase::Theme, ""}), kThemeDefaultDir.below, themeDefault); failure) {
    return WithMessage(failure, CreateMessage(failure, plan_, kThemeDefaultDir));
  }
  dirs_.push_back({kThemeDefaultDir, std::move(themeDefault)});
  return {};
}

Failure InstallTree::Check(std::optional<TreeDir>* atFault) const {
  // Probing changes nothing of the tree: a copy walks.
  InstallTree probe(plan_, rule_);
  return probe.WalkTree(Walk::kProbe, atFault);
}

Failure InstallTree::Create(const std::function<Failure(const Directory& root)>& rootMade) {
  Failure failure = WalkTree(Walk::kMake, nullptr, rootMade);
  // Nothing has been placed yet: what this run made goes again, so that the same command can simply
  // be run again once the cause is mended.
  if (failure && !rootMade) RemoveCreated();
  return failure;
}

const Directory& InstallTree::Dir(const TreeDir& dir) const {
  for (const OpenDir& open : dirs_) {
    if (open.where == dir) return open.dir;
  }
  return none_;
}

void InstallTree::KeepReplacedFiles(BackupKeeper& keeper) const {
  for (const OpenDir& open : dirs_) {
    const TreeDir& where = open.where;
    if (!PlacesFiles(where)) continue;
    const std::string option = std::string(PlanDirectoryOf(where.base).option) + "=";
    std::string place = BackupPlace(plan_.Root(), plan_.Dir(where.base).Str(), option);
    place.append(where.below);
    keeper.AddPlace(open.dir, place);
  }
}
