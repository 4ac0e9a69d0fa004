// Set-up shared by the fuzz targets that draw on a TOutput: its output goes to /dev/null, a failed
// check traps, and the screen's cells are compared with a copy taken before the call under test.
// Each such target includes this from its one source file (it defines LLVMFuzzerInitialize).
#pragma once

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "term/output/output_linux.h"

// Stops the run on a broken promise, so that libFuzzer keeps the input.
inline void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The cells as they were before the call under test.
class CellCopy {
 public:
  explicit CellCopy(const TOutput& out) : out_(out) { std::memcpy(before_, out.Cells, sizeof before_); }

  // Calls changed(row, column, cell) for every cell, 1-based, that differs from the copy now.
  template <typename Changed>
  void ForEachChange(Changed changed) const {
    for (int r = 1; r <= kMaxScreenRows; ++r) {
      for (int c = 1; c <= kMaxScreenColumns; ++c) {
        const ScreenCell& a = before_[r - 1][c - 1];
        const ScreenCell& b = out_.Cells[r - 1][c - 1];
        if (a.Attr != b.Attr || a.Char != b.Char) changed(r, c, b);
      }
    }
  }

 private:
  const TOutput& out_;
  ScreenCell before_[kMaxScreenRows][kMaxScreenColumns];
};

// Where the output object writes: /dev/null, opened once.
inline int NullOutput = -1;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  NullOutput = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (NullOutput < 0) __builtin_trap();
  return 0;
}
