// Points descriptor 1 (or another one, such as standard error) at a record socket for the length of a
// test, so that every write(2) to it can be read back on its own, with its exact bytes.
#pragma once

#include <string>
#include <vector>

// While it exists, the descriptor (1 unless given) is one end of a SOCK_SEQPACKET socket pair: each write to it stays
// one record. Writes that would not fit the socket's buffer fail instead of blocking. The real
// standard output comes back when the object is destroyed; if the test has failed by then, the
// records it did not read (among them the failure messages the test framework printed meanwhile)
// are passed on to standard error.
class CapturedStdout {
 public:
  explicit CapturedStdout(int fd = 1);
  ~CapturedStdout();
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

  // The writes made since the last Writes() or Bytes(), one string each, in order.
  std::vector<std::string> Writes();
  // The same writes joined.
  std::string Bytes();

 private:
  int fd_ = 1;
  int saved_ = -1;
  int reader_ = -1;
};
