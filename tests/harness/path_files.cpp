// The file routines called with whole paths.
#include "tests/harness/path_files.h"

Failure CopyPath(const std::string& from, const std::string& to, KeepTime keepTime) {
  Directory fromDir, toDir;
  std::string fromName, toName;
  if (Failure f = OpenParentDir(from, fromDir, fromName); f) return f;
  if (Failure f = OpenParentDir(to, toDir, toName); f) return f;
  FileWrites writes;
  return DuplicateFile(fromDir, fromName, toDir, toName, keepTime, writes);
}

Failure MovePath(const std::string& from, const std::string& to) {
  Directory fromDir, toDir;
  std::string fromName, toName;
  if (Failure f = OpenParentDir(from, fromDir, fromName); f) return f;
  if (Failure f = OpenParentDir(to, toDir, toName); f) return f;
  FileWrites writes;
  return MoveFile(fromDir, fromName, toDir, toName, writes);
}

Failure CreateAtPath(ReplacementFile& file, Directory& dir, const std::string& path, ReplacementFile::Devices devices) {
  std::string name;
  if (Failure f = OpenParentDir(path, dir, name); f) return f;
  return file.Create(dir, name, devices);
}

Failure CreatePathTree(std::string_view path) {
  // Only what ends in '/' is a directory to make: after a final backslash the last part is a name.
  const std::string withSeparator = AddTrailingSeparator(path);
  const std::string dirs = withSeparator.substr(0, withSeparator.rfind('/') + 1);
  CreatedDirs made;
  Directory dir;
  return MakeNamed(dirs, ExistingDir::kAccepted, made, dir);
}
