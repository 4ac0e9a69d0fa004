// The hidden names a new file takes beside its final name where it cannot be created unnamed:
// ".NAME.<pid>.<n>.<attempt>.part", and the clean-up of those that killed runs left behind.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

class Directory;

// A hidden name for `name`: "." + the name (its first 200 bytes, so that it stays within the file
// system's 255-byte limit) + "." + this process's number, a counter and the attempt + ".part".
std::string HiddenName(std::string_view name, unsigned attempt);

// The name a hidden name was made for (cut as HiddenName cuts it) and the process that made it;
// false for every other name.
bool ParseHiddenName(std::string_view hidden, std::string_view& name, pid_t& pid);

// Removes the hidden names made for `name` in `dir` by processes that have ended (a zombie counts
// as ended); those of a process that still runs (another install writing the same file) stay. The
// directory is read once, the first time one of its names asks; failures are ignored (tidying up is
// a courtesy, no reason to fail the file).
void RemoveLeftovers(const Directory& dir, std::string_view name);
