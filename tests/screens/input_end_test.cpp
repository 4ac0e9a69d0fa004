// When the keyboard's input ends (standard input at its end, the terminal hung up) every screen
// leaves as ESC would leave it, "press any key" waits go on, and the program ends at once.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/harness/fault_shim.h"
#include "tests/harness/run_program.h"
#include "tests/screens/installer_session.h"

namespace {

using InputEndTest = InstallerScreenTest;

// Keys from a file, then the end of input, on a full-size and on the smallest terminal.
TEST_F(InputEndTest, EveryScreenLeavesWhenInputEnds) {
  ASSERT_EQ(mkdir((work / "exists").c_str(), 0755), 0);
  const struct { int rows, columns; } sizes[] = {{25, 80}, {24, 80}};
  for (const auto& size : sizes) {
    const std::string root = "bbs" + std::to_string(size.rows);
    const std::string openForm =
        std::string("2").append(keys::kUp).append(keys::kEnter).append(Repeat(keys::kBackspace, 8));
    const struct {
      const char* name;
      std::string input;
      int status;
      const char* shown;  // something the program has drawn on the way
      bool installs;
      const char* faults;  // for the fault shim; null: none
    } cases[] = {
        {"no input at all: answer 1, then the menu", "", 0, "ABORT INSTALLATION", false, nullptr},
        // The first Enter is the answer's, sent with it as a line-mode client does; the second the menu's.
        {"in the viewer", std::string("2").append(keys::kEnter).append(keys::kEnter), 0, "What is new", false, nullptr},
        {"in the form", openForm + root, 0, "Enter the directories", false, nullptr},
        {"on the form's ESC button", openForm + root + std::string(keys::kUp), 0, "Enter the directories", false,
         nullptr},
        {"at the form's message", openForm + "exists" + std::string(keys::kF2), 0, "ERROR: Directory already exists",
         false, nullptr},
        // Another process makes every directory between the look and the mkdir (a root of its own:
        // the one made stays).
        {"at the error box", openForm + "raced" + root + std::string(keys::kF2), 1, "An error has occured", false,
         "mkdir_race"},
        {"at both waits after an install", openForm + root + std::string(keys::kF2), 0, "Enjoy!", true, nullptr},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(size.columns) + "x" + std::to_string(size.rows));
      programEnv = c.faults != nullptr ? FaultShimEnv(c.faults) : std::vector<std::string>{};
      ASSERT_NO_FATAL_FAILURE(StartWithInput(c.input, size.rows, size.columns));
      ASSERT_NO_FATAL_FAILURE(WaitExit());
      EXPECT_EQ(term->ExitStatus(), c.status);
      EXPECT_TRUE(SettingsRestored());
      const std::string& output = term->Output();
      EXPECT_NE(output.find(c.shown), std::string::npos);
      if (c.input.empty()) {
        EXPECT_EQ(output.find("\xE2\x94"), std::string::npos) << "raw code page 437";
      }
      std::string offending;
      EXPECT_TRUE(PlacementsOnScreen(*term, &offending)) << offending;
      EXPECT_EQ(FileExists(work / (root + "/tavrin.dat")), c.installs);
    }
  }
}

// Reads the pty master until text has come, or the deadline passed.
bool ReadUntil(int master, std::string_view text, std::string& seen) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (seen.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// The terminal goes away while the menu waits for a key. SIGHUP is ignored (as under nohup), so
// only the dead input can end the program; it must notice and end normally, not wait or spin.
TEST(InstallerOnAHungUpTerminal, EndsPromptly) {
  TempDir work;
  WriteTestArchive(work / "install_data.tav", ReleasePackage());
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  std::fflush(nullptr);
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGHUP, SIG_IGN);
    const std::string program = InstallBinary();
    if (chdir(work.Path().c_str()) == 0) execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  EXPECT_TRUE(ReadUntil(master, "Enter selection: ", seen));
  EXPECT_EQ(write(master, "1", 1), 1);
  EXPECT_TRUE(ReadUntil(master, "ABORT INSTALLATION", seen));
  close(master);

  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "the program did not end after the hang-up";
    }
    poll(nullptr, 0, 10);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
