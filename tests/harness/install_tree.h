// The tree an install makes below its root, written out once for every test that checks one.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

// The directories an install makes below its root, as ListTree (tests/harness/temp_dir.h) shows
// them: sorted, each ending in '/'. Written out as text, apart from the program's own layout, so
// that a change of the layout shows in the tests.
inline const std::vector<std::string> kInstallTreeDirs = {
    "data/",
    "docs/",
    "echomail/",
    "echomail/in/",
    "echomail/in/unsecure/",
    "echomail/out/",
    "echomail/out/primary/",
    "files/",
    "files/uploads/",
    "localqwk/",
    "logs/",
    "msgs/",
    "semaphore/",
    "themes/",
    "themes/default/",
    "themes/default/menus/",
    "themes/default/scripts/",
    "themes/default/text/",
};

// The listing ListTree gives for these paths: sorted, one a line.
inline std::string TreeListing(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  std::string listing;
  for (const std::string& path : paths) listing.append(path).append("\n");
  return listing;
}

// The listing of an installed tree: its directories and the files below them.
inline std::string InstalledTreeListing(const std::vector<std::string>& files) {
  std::vector<std::string> paths = kInstallTreeDirs;
  paths.insert(paths.end(), files.begin(), files.end());
  return TreeListing(std::move(paths));
}
