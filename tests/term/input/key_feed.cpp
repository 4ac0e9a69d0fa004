// Test helpers for the keyboard object: pipe and terminal feeds, key readers.
#include "tests/term/input/key_feed.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/io.h"
#include "tests/harness/process_wait.h"

KeyFeed::KeyFeed(FeedKind kind) {
  if (kind == FeedKind::Pipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    reader_.Reset(ends[0]);
    writer_.Reset(ends[1]);
  } else {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed";
      return;
    }
    writer_.Reset(master);
    reader_.Reset(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios raw{};
    EXPECT_EQ(::tcgetattr(reader_.Get(), &raw), 0);
    ::cfmakeraw(&raw);
    EXPECT_EQ(::tcsetattr(reader_.Get(), TCSANOW, &raw), 0);
  }
}

void KeyFeed::Write(std::string_view bytes) { ASSERT_TRUE(WriteAll(writer_.Get(), bytes.data(), bytes.size())); }

std::string KeysUntilEnd(TInputLinux& keys) {
  // Far more calls than any input of a test needs: a descriptor that never ends would otherwise
  // keep this loop going for ever.
  constexpr int kMaxCalls = 100000;
  std::string out;
  for (int calls = 0;; ++calls) {
    if (calls == kMaxCalls) {
      ADD_FAILURE() << "input not ended after " << kMaxCalls << " keys";
      break;
    }
    const std::uint8_t key = keys.GetKey();
    if (key == 0 && !keys.InputAlive && !KeyQueued(keys)) break;
    out.push_back(static_cast<char>(key));
  }
  return out;
}

std::string KeysOf(std::string_view bytes) {
  KeyFeed feed;
  TInput keys(feed.ReaderFd(), feed.ReaderFd());
  feed.Write(bytes);
  feed.CloseWriter();
  return KeysUntilEnd(keys);
}

bool WaitUntilWaitingForInput(pid_t tid, std::size_t bytes, int timeoutMs) {
  return WaitUntilWaitingForInput("/proc/self/task/" + std::to_string(tid), static_cast<long long>(bytes), timeoutMs);
}

std::string KeysWithPause(FeedKind kind, std::string_view first, std::string_view late) {
  KeyFeed feed(kind);
  TInput keys(feed.ReaderFd(), feed.ReaderFd());
  std::atomic<pid_t> readerTid{0};
  std::string got;
  std::thread reader([&] {
    readerTid = static_cast<pid_t>(::syscall(SYS_gettid));
    got = KeysUntilEnd(keys);
  });
  // The reader thread reads nothing but the feed.
  feed.Write(first);
  while (readerTid == 0) std::this_thread::yield();
  EXPECT_TRUE(WaitUntilWaitingForInput(readerTid, first.size(), 10000)) << "first part " << KeyBytes(first);
  feed.Write(late);
  // A terminal that hangs up drops what was not read yet: the end comes once all was read.
  EXPECT_TRUE(WaitUntilWaitingForInput(readerTid, first.size() + late.size(), 10000)) << "late part " << KeyBytes(late);
  feed.CloseWriter();
  reader.join();
  return got;
}

std::string ReadKeys(TInputLinux& keys, std::size_t count, std::int32_t ms) {
  std::string out;
  while (out.size() < count && keys.WaitForKey(ms)) out.push_back(static_cast<char>(keys.GetKey()));
  return out;
}

std::string KeyBytes(std::string_view keys) {
  std::string out;
  for (const char ch : keys) {
    if (!out.empty()) out += ' ';
    out += std::to_string(static_cast<unsigned char>(ch));
  }
  return out;
}
