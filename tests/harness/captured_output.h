// A record socket to hand to the output object in place of a terminal, so that every write(2) it
// makes can be read back on its own, with its exact bytes.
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
