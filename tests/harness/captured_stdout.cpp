// Standard output captured write by write through a record socket.
#include "tests/harness/captured_stdout.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/io.h"

// Puts the writing end of a record socket in place of the descriptor and keeps the reading end.
// Writes() drains whatever is queued, and Bytes() joins that same drain, so either call uses the
// records up. The destructor takes what is left, puts the saved descriptor back and replays the
// rest to standard error if the test failed.
CapturedStdout::CapturedStdout(int fd) : fd_(fd) {
  std::fflush(stdout);
  std::fflush(stderr);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) {
    ADD_FAILURE() << "socketpair: " << errno;
    return;
  }
  // Room for far more than any test writes; a larger amount fails the write rather than hanging.
  const int room = 4 << 20;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  // These flags belong to the open socket, not to the descriptor number, so the copy dup2 puts at
  // fd_ is non-blocking too.
  fcntl(pair[1], F_SETFL, fcntl(pair[1], F_GETFL) | O_NONBLOCK);
  fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  saved_ = dup(fd_);
  dup2(pair[1], fd_);
  close(pair[1]);
  reader_ = pair[0];
}

CapturedStdout::~CapturedStdout() {
  std::fflush(stdout);
  std::fflush(stderr);
  // Drained before dup2 below, while fd_ still holds the writing end open: an empty queue then
  // gives EAGAIN, which ends the loop in Writes().
  std::vector<std::string> unread = Writes();
  if (saved_ >= 0) {
    dup2(saved_, fd_);
    close(saved_);
  }
  if (reader_ >= 0) close(reader_);
  if (::testing::Test::HasFailure()) {
    for (const std::string& record : unread) WriteAll(STDERR_FILENO, record.data(), record.size());
  }
}

std::vector<std::string> CapturedStdout::Writes() {
  std::vector<std::string> records;
  if (reader_ < 0) return records;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = recv(reader_, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;  // EAGAIN: nothing more has been written
    records.emplace_back(buffer.data(), static_cast<std::size_t>(got));
  }
  return records;
}

std::string CapturedStdout::Bytes() {
  std::string bytes;
  for (const std::string& record : Writes()) bytes += record;
  return bytes;
}
