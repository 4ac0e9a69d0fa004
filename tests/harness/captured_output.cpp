// Output captured write by write through a record socket, and standard output redirected to one.
#include "tests/harness/captured_output.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "support/io.h"

CapturedOutput::CapturedOutput() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    ADD_FAILURE() << "socketpair: " << errno;
    return;
  }
  reader_.Reset(pair[0]);
  writer_.Reset(pair[1]);
  // Room for far more than any test writes; a larger amount fails the write rather than hanging.
  const int room = 4 << 20;
  setsockopt(writer_.Get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(reader_.Get(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  fcntl(writer_.Get(), F_SETFL, fcntl(writer_.Get(), F_GETFL) | O_NONBLOCK);
  fcntl(reader_.Get(), F_SETFL, fcntl(reader_.Get(), F_GETFL) | O_NONBLOCK);
}

std::vector<std::string> CapturedOutput::Writes() {
  std::vector<std::string> records;
  if (!reader_.Valid()) return records;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = recv(reader_.Get(), buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;  // EAGAIN: nothing more has been written
    records.emplace_back(buffer.data(), static_cast<std::size_t>(got));
  }
  return records;
}

std::string CapturedOutput::Bytes() {
  std::string bytes;
  for (const std::string& record : Writes()) bytes += record;
  return bytes;
}

CapturedStdout::CapturedStdout(int fd) : fd_(fd) {
  std::fflush(stdout);
  std::fflush(stderr);
  saved_.Reset(::dup(fd_));
  EXPECT_EQ(::dup2(capture_.WriterFd(), fd_), fd_);
}

CapturedStdout::~CapturedStdout() {
  std::fflush(stdout);
  std::fflush(stderr);
  const std::vector<std::string> unread = capture_.Writes();
  if (saved_.Valid()) ::dup2(saved_.Get(), fd_);
  if (::testing::Test::HasFailure()) {
    for (const std::string& record : unread) (void)WriteAll(STDERR_FILENO, record.data(), record.size());
  }
}
