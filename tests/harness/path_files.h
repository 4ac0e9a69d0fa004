// The file routines called with whole paths, as the tests name files: each opens the directory part
// of its paths as named (support/files.h's OpenParentDir) and hands the rest on.
#pragma once

#include <string>

#include "support/files.h"
#include "support/replacement_file.h"

Failure CopyPath(const std::string& from, const std::string& to, KeepTime keepTime);
Failure MovePath(const std::string& from, const std::string& to);
// Makes the directory the path names and every absent one above it, the way the path is given
// (MakeNamed); only what ends in '/' is a directory: after a final backslash the last part is a name.
Failure CreatePathTree(std::string_view path);
// `dir` receives the directory the file is made in, which must outlive the file.
Failure CreateAtPath(ReplacementFile& file, Directory& dir, const std::string& path,
                     ReplacementFile::Devices devices = ReplacementFile::Devices::kWrittenTo);
