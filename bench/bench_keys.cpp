// Keyboard throughput: 1 MiB of mixed keys (arrows, function and editing keys, Alt keys, letters,
// no lone ESC) through a pipe and GetKey. Prints keys per second and the number of
// read(2) calls, which should be about the input size / 256.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "support/io.h"
#include "support/unique_fd.h"
#include "term/input/input_linux.h"

namespace {

constexpr std::size_t kInputSize = 1 << 20;

struct Sample {
  const char* bytes;
  bool extended;  // GetKey answers 0 and then the code
};

// One of each kind of key the decoder meets in practice.
constexpr Sample kSamples[] = {
    {"\x1b[A", true},   {"\x1b[B", true},   {"\x1b[C", true},  {"\x1b[D", true},  {"\x1bOA", true},  {"\x1bOP", true},
    {"\x1b[H", true},   {"\x1b[F", true},   {"\x1b[5~", true}, {"\x1b[6~", true}, {"\x1b[3~", true}, {"\x1b[2~", true},
    {"\x1b[15~", true}, {"\x1b[24~", true}, {"\x1b[[A", true}, {"\x1bx", true},   {"a", false},      {"Z", false},
    {"7", false},       {"\r", false},      {"\x08", false},   {" ", false},      {"q", false},      {"\xc3", false},
};

// Read calls of this process so far, from the kernel's I/O accounting; -1 when not available.
long long ReadCalls() {
  UniqueFd io(open("/proc/self/io", O_RDONLY | O_CLOEXEC));
  if (!io.Valid()) return -1;
  char text[512];
  const ssize_t got = ReadFull(io.Get(), text, sizeof text - 1);
  if (got <= 0) return -1;
  text[got] = '\0';
  const char* at = std::strstr(text, "syscr: ");
  return at == nullptr ? -1 : std::atoll(at + 7);
}

struct Round {
  double seconds = 0;
  std::size_t keys = 0;
  std::size_t calls = 0;
  long long reads = -1;
  bool ok = false;
};

Round RunRound(const std::string& input, std::size_t expectedKeys, std::size_t expectedCalls) {
  Round round;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return round;
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);

  // The cost of asking for the count is taken off the measurement.
  const long long probeStart = ReadCalls();
  const long long probeCost = ReadCalls() - probeStart;
  const long long readsBefore = ReadCalls();
  const auto start = std::chrono::steady_clock::now();
  std::thread feeder([&] {
    WriteAll(writer.Get(), input.data(), input.size());
    writer.Reset();
  });
  {
    TInput keys(reader.Get());
    while (keys.InputAlive || keys.QueueReadPos != keys.QueueWritePos) {
      const std::uint8_t key = keys.GetKey();
      ++round.calls;
      if (key != 0) ++round.keys;
    }
  }
  const auto end = std::chrono::steady_clock::now();
  feeder.join();
  const long long readsAfter = ReadCalls();
  if (readsBefore >= 0 && readsAfter >= 0) round.reads = readsAfter - readsBefore - probeCost;

  round.seconds = std::chrono::duration<double>(end - start).count();
  // The last call meets the end of input and answers 0 with no key.
  round.ok = round.keys == expectedKeys && round.calls == expectedCalls + 1;
  return round;
}

}  // namespace

int main() {
  std::string input;
  std::size_t expectedKeys = 0;
  std::size_t expectedCalls = 0;
  for (std::size_t i = 0;; ++i) {
    const Sample& sample = kSamples[(i * 7) % std::size(kSamples)];
    if (input.size() + std::strlen(sample.bytes) > kInputSize) break;
    input += sample.bytes;
    ++expectedKeys;  // the code of an extended key is the key; its leading 0 is not counted
    expectedCalls += sample.extended ? 2 : 1;
  }

  std::printf("bench_keys: %zu bytes, %zu keys (%zu GetKey calls) through a pipe\n", input.size(), expectedKeys,
              expectedCalls);
  bool allOk = true;
  for (int i = 1; i <= 3; ++i) {
    const Round round = RunRound(input, expectedKeys, expectedCalls);
    allOk = allOk && round.ok;
    std::printf("round %d: %.3f s, %.2f million keys/s, %.1f MiB/s, %lld read calls (input / 256 = %zu)%s\n", i,
                round.seconds, round.keys / round.seconds / 1e6, input.size() / round.seconds / (1 << 20), round.reads,
                input.size() / 256, round.ok ? "" : "  KEYS LOST OR ADDED");
  }
  return allOk ? 0 : 1;
}
