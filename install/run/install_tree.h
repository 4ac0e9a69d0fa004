// The directories of an installation, open: checked, made (or found) in the order of the layout,
// each reached the careful way of support/directory.h, and taken away again when a run fails before
// anything was placed in them.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "install/plan/tree_layout.h"
#include "support/directory.h"
#include "support/failure.h"

class BackupKeeper;

// A directory of the plan that begins with the root and goes on from there by plain components lies
// below the root and is reached from it; any other, and the root itself, the operator named, and it
// is reached as given (links included).
class InstallTree {
 public:
  // The tree of `plan`, which must outlive it. kRefused: every directory of the tree must be new (the
  // full-screen installer's rule); kAccepted: existing ones are used as they are.
  InstallTree(const InstallPlan& plan, ExistingDir rule) : plan_(plan), rule_(rule) {}

  // Before anything is made: whether each directory of the tree could be (support/directory.h's
  // ProbeNamed). The failure carries the operator's message, as Create's does; `atFault`, when
  // given, is set to the directory it is about (its cause may name another path: a parent, a file).
  [[nodiscard]] Failure Check(std::optional<TreeDir>* atFault = nullptr) const;
  // Makes (or opens) the directories of kTreeDirs in order, and opens the default theme directory.
  // The failure carries the operator's message: "Directory already exists " and the directory when
  // one must be new and is not, else "Unable to create: " and the directory; its cause names the
  // directory or the file in its way. The directories made before it are taken away again (only
  // while empty).
  //
  // `rootMade`, when given, is called once the root is made or opened, before any other directory
  // (a fresh root's journal is begun there); its failure ends the walk. With it, a failure leaves
  // the directories made standing for the caller, who first undoes what `rootMade` did and then
  // calls RemoveCreated().
  [[nodiscard]] Failure Create(const std::function<Failure(const Directory& root)>& rootMade = {});
  // Told each directory's path just before Create makes it where none stands (for the journal).
  void AnnounceMaking(std::function<void(const std::string& path)> making) { made_.AnnounceTo(std::move(making)); }
  // Takes away the directories Create made, last first, each only while empty (a run that failed,
  // once what it placed in them is gone).
  void RemoveCreated() { made_.RemoveAll(); }
  // From now on a directory Create makes in another user's directory becomes his.
  void InheritOwners() { made_.InheritOwners(); }
  // Whether Create made any directory that is still to be taken away.
  bool MadeAny() const { return !made_.Empty(); }
  std::vector<std::string> MadePaths() const { return made_.Paths(); }

  // The open directory; Create() must have succeeded.
  const Directory& Dir(const TreeDir& dir) const;
  // The root's open directory.
  const Directory& Root() const { return Dir({DirBase::Root, ""}); }
  // Tells the keeper the directories files are placed in, each with its place in the backup: its
  // path below the root, or for a directory given outside the root, a folder of its own named by
  // its option ("data=/", "theme=/default/text/").
  void KeepReplacedFiles(BackupKeeper& keeper) const;

 private:
  struct OpenDir {
    TreeDir where;
    Directory dir;
  };
  // Check and Create: one walk over the tree, probing or making each directory.
  enum class Walk { kProbe, kMake };
  Failure WalkTree(Walk walk, std::optional<TreeDir>* atFault,
                   const std::function<Failure(const Directory& root)>& rootMade = {});
  Failure Reach(Walk walk, const TreeDir& where, Directory& out);

  const InstallPlan& plan_;
  ExistingDir rule_;
  std::vector<OpenDir> dirs_;
  CreatedDirs made_;
  Directory none_;  // what Dir() gives for a directory not open
};

// Whether the member lies below the root, and the path below it ("data/"); false for the root itself.
bool BelowRoot(std::string_view root, std::string_view member, std::string_view& below);
