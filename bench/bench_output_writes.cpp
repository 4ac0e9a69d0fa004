// Counts the write(2) calls and bytes of a full 80 x 25 header repaint (a crunched logo image of
// about 871 bytes and two centred title lines), in code page 437 and in UTF-8, and times repaints.
//
//   bench_output_writes            counts writes through a record socket on descriptor 1, prints
//   bench_output_writes --repaint N  repaints N times into whatever descriptor 1 is (for strace)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "screens/furniture.h"
#include "support/strings.h"
#include "term/output/output_linux.h"

namespace {

// A header screen in the layout of the installer's: logo art on rows 1-11 in colour runs and shade
// characters, a notice on row 23 (columns 20-61), the frame line on row 25.
std::vector<std::uint8_t> HeaderLikeImage() {
  std::vector<std::uint8_t> image;
  const std::uint8_t shades[] = {219, 178, 177, 176};
  for (int row = 0; row < 11; ++row) {
    int column = 0;
    for (int segment = 0; column < 80; ++segment) {
      image.push_back(static_cast<std::uint8_t>(9 + (row + segment) % 7));                       // foreground
      if (segment % 4 < 3) image.push_back(static_cast<std::uint8_t>(16 + (segment % 4 == 0)));  // background
      const int run = 3 + (row * 3 + segment) % 5;
      image.insert(image.end(), {26, static_cast<std::uint8_t>(run - 1), shades[(row + segment) % 4]});
      image.push_back(static_cast<std::uint8_t>('A' + (row + segment) % 26));
      image.insert(image.end(), {25, static_cast<std::uint8_t>(1 + segment % 3)});
      column += run + 1 + 2 + segment % 3;
    }
    image.push_back(24);
  }
  for (int row = 12; row < 23; ++row) image.push_back(24);
  const std::string_view notice = "Read whatsnew.txt and upgrade.txt first!!!";
  image.insert(image.end(), {25, 18, 14});
  image.insert(image.end(), notice.begin(), notice.end());
  image.insert(image.end(), {7, 24, 24});
  image.insert(image.end(), {8, 192, 26, 76, 196, 217, 7});
  return image;
}

void Repaint(TOutput& out, const std::vector<std::uint8_t>& image) {
  static const std::string title = PadCenter(kTitleText, 79, ' ', true);
  static const std::string notice =
      PadCenter("Copyright (C) the Tavrin BBS authors. All rights reserved.", 79, ' ', true);
  out.ClearDisplay();
  out.DrawCrunched(image.data(), static_cast<std::int32_t>(image.size()), 80, 1, 1);
  out.WriteAt(1, 13, 7, title);
  out.WriteAt(1, 14, 7, notice);
}

// Reads every record waiting on the socket: one per write(2) made to it.
void Drain(int reader, long* writes, long* bytes) {
  static char buffer[1 << 16];
  for (;;) {
    const ssize_t got = recv(reader, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0) return;
    ++*writes;
    *bytes += got;
  }
}

// Repaints once onto a record socket and prints the writes and bytes.
int CountWrites(const std::vector<std::uint8_t>& image) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return 1;
  const int room = 1 << 20;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  long figures[2][2] = {};
  for (int utf8 = 0; utf8 < 2; ++utf8) {
    TOutput out(pair[1]);
    out.Utf8Mode = utf8 == 1;
    long ignored[2] = {};
    Drain(pair[0], &ignored[0], &ignored[1]);  // the clear made at creation
    Repaint(out, image);
    Drain(pair[0], &figures[utf8][0], &figures[utf8][1]);
  }
  close(pair[0]);
  close(pair[1]);

  std::printf("crunched image: %zu bytes\n", image.size());
  std::printf("full header repaint, code page 437: %ld write calls, %ld bytes\n", figures[0][0], figures[0][1]);
  std::printf("full header repaint, UTF-8:         %ld write calls, %ld bytes\n", figures[1][0], figures[1][1]);
  return 0;
}

// Repaints n times into fd and prints the time per repaint on standard error.
int RepaintTimes(int fd, const std::vector<std::uint8_t>& image, long n) {
  TOutput out(fd);
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) Repaint(out, image);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (n > 0) std::fprintf(stderr, "%ld repaints, %.1f microseconds each\n", n, seconds * 1e6 / static_cast<double>(n));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::uint8_t> image = HeaderLikeImage();
  if (argc == 3 && std::strcmp(argv[1], "--repaint") == 0) return RepaintTimes(1, image, std::atol(argv[2]));
  if (CountWrites(image) != 0) return 1;
  // Timing on /dev/null: the object's own cost, without a terminal's.
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return 1;
  RepaintTimes(null, image, 2000);
  close(null);
  return 0;
}
