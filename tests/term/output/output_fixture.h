// A TOutput whose output is captured write by write, for the output object's tests.
#pragma once

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "term/output/output_linux.h"
#include "tests/harness/captured_output.h"

// Sequences named so that a failing comparison reads.
inline constexpr char kHome[] = "\x1b[1;1H";
inline constexpr char kClear[] = "\x1b[1;1H\x1b[2J";
inline constexpr char kReset[] = "\x1b[0m";

// The output is not a terminal, so the object has an 80 x 25 screen.
class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override { creation = capture.Writes(); }

  // The bytes sent since creation or the last call.
  std::string Sent() { return capture.Bytes(); }
  std::vector<std::string> Writes() { return capture.Writes(); }
  ScreenCell Cell(int x, int y) const { return out->Cells[y - 1][x - 1]; }
  // The characters of columns from..to of a row of Cells.
  std::string ModelText(int y, int from, int to) const {
    std::string text;
    for (int x = from; x <= to; ++x) text += static_cast<char>(Cell(x, y).Char);
    return text;
  }

  CapturedOutput capture;  // made first, gone last
  std::unique_ptr<TOutput> out = std::make_unique<TOutput>(capture.WriterFd());
  std::vector<std::string> creation;  // the writes of creation
};
