// The keyboard object: plain key bytes, the raw ring and the key queue, waits, the end of input,
// and DelAsBackspace from the terminal size.
#include "term/input/input_linux.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <vector>

#include "support/unique_fd.h"
#include "tests/harness/key_bytes.h"
#include "tests/harness/temp_dir.h"
#include "tests/term/input/key_feed.h"

namespace {

using keys::kEsc;

TEST(KeyboardInput, PlainBytesPassUnchanged) {
  struct Case {
    std::string input;
    std::string want;
  } cases[] = {
      {"\r", "\r"},
      {"\x08\x09\x0c\x13", "\x08\x09\x0c\x13"},          // Backspace, Tab, Ctrl-L, Ctrl-S
      {std::string("a\0b", 3), "ab"},                    // a NUL stands for no key
      {"\xc3\xa9\xe2\x94\x80", "\xc3\xa9\xe2\x94\x80"},  // UTF-8 arrives byte by byte
      {"\x1c\x1f ~\x80\xff", "\x1c\x1f ~\x80\xff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyBytes(KeysOf(c.input)), KeyBytes(c.want)) << KeyBytes(c.input);
  }
}

// Enter as terminals send it: CR, a bare LF, or (telnet clients, some ssh clients and serial lines)
// CR LF or CR NUL. Each is one Enter (13), so that the second byte cannot answer the next wait.
TEST(KeyboardInput, EnterFromEveryKindOfTerminalIsOneEnter) {
  const struct {
    std::string input;
    std::string want;
  } cases[] = {
      {"\r", "\r"},
      {"\n", "\r"},
      {"\r\n", "\r"},
      {std::string("\r\0", 2), "\r"},
      {"\r\n\r\n", "\r\r"},
      {"\n\n", "\r\r"},
      {"\r\r", "\r\r"},
      {"\n\r", "\r\r"},
      {"\r\n\n", "\r\r"},  // the second line feed is an Enter of its own
      {"a\r\nb\nc", "a\rb\rc"},
      {std::string("\r").append(keys::kUp).append("\n"), std::string("\r").append(Ext(pc::kUp)).append("\r")},
      {kEsc + "\n", "\r"},  // Alt with a line feed: Enter
      {kEsc + "\r\n", ""},  // Alt+Enter, which is no key, with its line feed
      {"\x1b[A\r\n", Ext(pc::kUp) + "\r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyBytes(KeysOf(c.input)), KeyBytes(c.want)) << KeyBytes(c.input);
  }
}

// A CR LF cut in two by the line (a slow serial link): the late line feed still belongs to the
// Enter; a line feed after any other key is an Enter of its own.
class EnterTiming : public testing::TestWithParam<FeedKind> {};

TEST_P(EnterTiming, ALateLineFeedAfterACarriageReturnIsNoSecondEnter) {
  EXPECT_EQ(KeyBytes(KeysWithPause(GetParam(), "\r", "\n")), KeyBytes("\r"));
  EXPECT_EQ(KeyBytes(KeysWithPause(GetParam(), "\r", std::string("\0", 1))), KeyBytes("\r"));
  EXPECT_EQ(KeyBytes(KeysWithPause(GetParam(), "x", "\n")), KeyBytes("x\r"));
  EXPECT_EQ(KeyBytes(KeysWithPause(GetParam(), "\n", "\n")), KeyBytes("\r\r"));
}

INSTANTIATE_TEST_SUITE_P(Feeds, EnterTiming, testing::Values(FeedKind::Pipe, FeedKind::Terminal),
                         [](const testing::TestParamInfo<FeedKind>& info) {
                           return info.param == FeedKind::Pipe ? "Pipe" : "Terminal";
                         });

TEST(KeyboardInput, ByteDelIsDeleteOrBackspace) {
  for (const bool delAsBackspace : {false, true}) {
    KeyFeed feed;
    TInput keys(feed.ReaderFd());
    keys.DelAsBackspace = delAsBackspace;
    feed.Write("\x7f\x08");
    feed.CloseWriter();
    const std::string want = delAsBackspace ? "\x08\x08" : Ext(pc::kDelete) + "\x08";
    EXPECT_EQ(KeyBytes(KeysUntilEnd(keys)), KeyBytes(want)) << delAsBackspace;
  }
}

TEST(KeyboardInput, KeyQueueKeepsOneSlotFree) {
  TInput keys;
  for (int i = 1; i <= 200; ++i) keys.PushKey(static_cast<std::uint8_t>(i));
  for (int i = 1; i <= 127; ++i) ASSERT_EQ(keys.PopKey(), i);
  EXPECT_FALSE(KeyQueued(keys));
  EXPECT_EQ(keys.PopKey(), 0);
  // Around the end of the ring.
  keys.PushExtendedKey(pc::kF2);
  keys.PushKey('x');
  EXPECT_EQ(keys.PopKey(), 0);
  EXPECT_EQ(keys.PopKey(), pc::kF2);
  EXPECT_EQ(keys.PopKey(), 'x');
  EXPECT_EQ(keys.PopKey(), 0);
}

TEST(KeyboardInput, RawReadsFillUpToTheEndOfTheBufferAndNeverWrap) {
  KeyFeed feed;
  TInput keys(feed.ReaderFd());
  std::string input;
  for (int i = 0; i < 600; ++i) input.push_back(static_cast<char>('a' + i % 26));
  feed.Write(input.substr(0, 300));

  EXPECT_EQ(keys.ReadRawByte(), 'a');
  EXPECT_EQ(keys.RawCount, 255);  // one read of 256
  EXPECT_EQ(keys.RawWritePos, 0);
  for (int i = 1; i < 256; ++i) ASSERT_EQ(keys.ReadRawByte(), input[i]);
  EXPECT_EQ(keys.ReadRawByte(), input[256]);  // the remaining 44, stored from the start
  EXPECT_EQ(keys.RawCount, 43);
  EXPECT_EQ(keys.RawWritePos, 44);
  for (int i = 257; i < 300; ++i) ASSERT_EQ(keys.ReadRawByte(), input[i]);

  feed.Write(input.substr(300));
  EXPECT_EQ(keys.ReadRawByte(), input[300]);
  EXPECT_EQ(keys.RawCount, 211);  // asked for 212, up to the end of the buffer
  EXPECT_EQ(keys.RawWritePos, 0);
  for (int i = 301; i < 600; ++i) ASSERT_EQ(keys.ReadRawByte(), input[i]) << i;
  EXPECT_EQ(keys.RawCount, 0);
  EXPECT_TRUE(keys.InputAlive);
}

TEST(KeyboardInput, WaitForKeyAnswersAtOnceWhenSomethingIsThere) {
  KeyFeed feed;
  TInput keys(feed.ReaderFd());
  EXPECT_FALSE(keys.KeyAvailable());
  EXPECT_FALSE(keys.WaitForKey(20));
  // A queued key answers without looking at the descriptor; a wait would run out at 60 s.
  keys.PushKey('k');
  EXPECT_TRUE(keys.WaitForKey(60000));
  EXPECT_FALSE(keys.KeyAvailable());  // only raw input counts here
  EXPECT_EQ(keys.GetKey(), 'k');
  feed.Write("ab");
  EXPECT_TRUE(keys.WaitForKey(-1));
  EXPECT_EQ(keys.ReadRawByte(), 'a');
  EXPECT_TRUE(keys.KeyAvailable());  // 'b' waits in the raw ring
  EXPECT_TRUE(keys.WaitForKey(0));
  EXPECT_TRUE(keys.InputAlive);
}

// After the end of input GetKey answers 0 at once and never reads its descriptor again: a fresh
// pipe with a byte in it, put in its place, keeps that byte.
void ExpectEndedForGood(TInput& keys) {
  EXPECT_FALSE(keys.InputAlive);
  KeyFeed fresh;
  fresh.Write("z");
  fresh.CloseWriter();  // a faulty read then meets the end instead of waiting for ever
  ASSERT_EQ(dup2(fresh.ReaderFd(), keys.InputFd), keys.InputFd);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(keys.GetKey(), 0);
  EXPECT_FALSE(keys.KeyAvailable());
  EXPECT_FALSE(keys.WaitForKey(-1));
  int pending = 0;
  EXPECT_EQ(ioctl(keys.InputFd, FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 1);
  EXPECT_FALSE(keys.InputAlive);
}

TEST(KeyboardInputEnd, ClosedPipe) {
  KeyFeed feed;
  TInput keys(feed.ReaderFd());
  feed.Write("a");
  feed.CloseWriter();
  EXPECT_EQ(keys.GetKey(), 'a');
  EXPECT_TRUE(keys.InputAlive);
  EXPECT_EQ(keys.GetKey(), 0);
  ExpectEndedForGood(keys);
}

TEST(KeyboardInputEnd, EmptyFile) {
  TempDir dir;
  WriteFileOrFail(dir / "empty", "");
  UniqueFd file(::open((dir / "empty").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.Valid());
  TInput keys(file.Get());
  EXPECT_EQ(keys.GetKey(), 0);
  ExpectEndedForGood(keys);
}

TEST(KeyboardInputEnd, ClosedDescriptor) {
  // A descriptor number far above any the tests use, closed; the check afterwards opens it again.
  UniqueFd number(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 700));
  ASSERT_TRUE(number.Valid());
  ::close(number.Get());
  TInput keys(number.Get());
  EXPECT_EQ(keys.GetKey(), 0);
  ExpectEndedForGood(keys);
}

TEST(KeyboardInputEnd, HungUpTerminal) {
  KeyFeed feed(FeedKind::Terminal);
  TInput keys(feed.ReaderFd());
  feed.Write("k");
  EXPECT_EQ(keys.GetKey(), 'k');
  feed.CloseWriter();
  EXPECT_EQ(keys.GetKey(), 0);
  ExpectEndedForGood(keys);
}

TEST(KeyboardInputEnd, InsideSequences) {
  struct Case {
    std::string input;
    std::string want;  // every byte GetKey delivers, then 0s for ever
  } cases[] = {
      {kEsc, kEsc},                                                  // a lone ESC is still the ESC key
      {"\x1b[", ""},                                                 // cut short: no key
      {"\x1b[5", ""},   {"\x1b[1;5", ""}, {"\x1b[A", Ext(pc::kUp)},  // queued keys outlive the input
      {"\x1b[M ", ""},                                               // mouse report cut short
      {"\x1b[M`!", ""}, {"\x1b\xc3", ""}, {std::string(1, '\0'), ""},
  };
  for (const Case& c : cases) {
    KeyFeed feed;
    TInput keys(feed.ReaderFd());
    feed.Write(c.input);
    feed.CloseWriter();
    std::string got;
    for (std::size_t i = 0; i < c.want.size(); ++i) got.push_back(static_cast<char>(keys.GetKey()));
    EXPECT_EQ(KeyBytes(got), KeyBytes(c.want)) << KeyBytes(c.input);
    EXPECT_EQ(keys.GetKey(), 0);
    EXPECT_EQ(keys.MouseButton, 0);
    EXPECT_EQ(keys.MouseX, 0);
    ExpectEndedForGood(keys);
  }
}

void IgnoreSignal(int) {}

// Signals that interrupt the keyboard's waits (without SA_RESTART, so each wait fails with EINTR)
// neither end the input nor cost a key: while it waits for a first key, while it waits the kSequenceGapMs
// after an ESC, and while it waits again after that ESC was taken as the ESC key.
TEST(KeyboardInput, SignalsDuringTheWaitDoNotEndInput) {
  struct sigaction quiet {};
  struct sigaction old {};
  quiet.sa_handler = IgnoreSignal;
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;
  ASSERT_EQ(sigaction(SIGUSR1, &quiet, &old), 0);
  {
    KeyFeed feed;
    TInput keys(feed.ReaderFd());
    std::atomic<pid_t> readerTid{0};
    pthread_t reader{};
    std::string got;
    std::thread thread([&] {
      reader = pthread_self();
      readerTid = static_cast<pid_t>(::syscall(SYS_gettid));
      got = KeysUntilEnd(keys);
    });
    while (readerTid == 0) std::this_thread::yield();
    const auto interrupt = [&] {
      for (int i = 0; i < 20; ++i) pthread_kill(reader, SIGUSR1);
    };
    ASSERT_TRUE(WaitUntilWaitingForInput(readerTid, 0, 10000));
    interrupt();
    feed.Write(kEsc);
    interrupt();  // during the wait after the ESC, or the wait after it: the ESC stays the ESC key
    ASSERT_TRUE(WaitUntilWaitingForInput(readerTid, 1, 10000));
    interrupt();
    feed.Write("q");
    ASSERT_TRUE(WaitUntilWaitingForInput(readerTid, 2, 10000));
    feed.CloseWriter();
    thread.join();
    EXPECT_EQ(KeyBytes(got), KeyBytes(kEsc + "q"));
  }
  sigaction(SIGUSR1, &old, nullptr);
}

// A descriptor left non-blocking by whoever shares it: the read meets EAGAIN, and the keyboard
// waits for input as on a blocking one, neither spinning nor taking it for the end.
TEST(KeyboardInput, NonBlockingDescriptorWaitsLikeABlockingOne) {
  KeyFeed feed;
  const int flags = fcntl(feed.ReaderFd(), F_GETFL);
  ASSERT_EQ(fcntl(feed.ReaderFd(), F_SETFL, flags | O_NONBLOCK), 0);
  TInput keys(feed.ReaderFd());
  std::atomic<pid_t> readerTid{0};
  std::uint8_t first = 0;
  std::string rest;
  std::thread reader([&] {
    readerTid = static_cast<pid_t>(::syscall(SYS_gettid));
    first = keys.ReadRawByte();  // reads before anything is there
    rest = KeysUntilEnd(keys);
  });
  while (readerTid == 0) std::this_thread::yield();
  ASSERT_TRUE(WaitUntilWaitingForInput(readerTid, 0, 10000));
  feed.Write("x\x1b[Ma!!y");
  ASSERT_TRUE(WaitUntilWaitingForInput(readerTid, 8, 10000));
  EXPECT_TRUE(keys.InputAlive);
  feed.CloseWriter();
  reader.join();
  EXPECT_EQ(first, 'x');
  EXPECT_EQ(KeyBytes(rest), KeyBytes(Ext(pc::kDown) + "y"));
}

TEST(KeyboardInput, DelAsBackspaceWhenOutputIsATerminalWithASize) {
  struct Case {
    unsigned short rows, cols;
    bool want;
  } cases[] = {{25, 80, true}, {1, 1, true}, {0, 80, false}, {25, 0, false}, {0, 0, false}};
  for (const Case& c : cases) {
    winsize size{};
    size.ws_row = c.rows;
    size.ws_col = c.cols;
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    UniqueFd masterFd(master);
    UniqueFd slaveFd(slave);
    TInput keys(slave, slave);
    EXPECT_EQ(keys.DelAsBackspace, c.want) << c.rows << "x" << c.cols;
  }
  KeyFeed pipe;
  TInput keys(pipe.ReaderFd(), pipe.ReaderFd());
  EXPECT_FALSE(keys.DelAsBackspace) << "a pipe reports no size";
}

}  // namespace
