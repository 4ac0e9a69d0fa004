// A record socket to hand to the output object in place of a terminal, so that every write(2) it
// makes can be read back on its own, with its exact bytes; and standard output or error itself
// redirected to one, for the console commands, which write to descriptors 1 and 2 by design.
#pragma once

#include <string>
#include <vector>

#include "support/unique_fd.h"

// One end of a SOCK_SEQPACKET socket pair, for the object to write to: each write stays one
// record. Writes that would not fit the socket's buffer fail instead of blocking.
class CapturedOutput {
 public:
  CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // The descriptor to write to.
  int WriterFd() const { return writer_.Get(); }
  // The writes made since the last Writes() or Bytes(), one string each, in order.
  std::vector<std::string> Writes();
  // The same writes joined.
  std::string Bytes();

 private:
  UniqueFd writer_;
  UniqueFd reader_;
};

// While it exists, descriptor fd (1, standard output, unless another is given, such as 2) is the
// writing end of a CapturedOutput. The real descriptor comes back when the object is destroyed; if
// the test has failed by then, the records it did not read (among them the failure messages the
// test framework printed meanwhile) are passed on to standard error.
class CapturedStdout {
 public:
  explicit CapturedStdout(int fd = 1);
  ~CapturedStdout();
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

  std::vector<std::string> Writes() { return capture_.Writes(); }
  std::string Bytes() { return capture_.Bytes(); }

 private:
  int fd_;
  CapturedOutput capture_;
  UniqueFd saved_;
};
