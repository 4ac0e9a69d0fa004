// A child on a pseudo-terminal shown by libvterm: starting, pumping output, reading the screen.
#include "tests/harness/vterm_session.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include "support/io.h"

namespace {

using Clock = std::chrono::steady_clock;

// The PC colour of each ANSI colour index 0-7 (the table happens to be its own inverse).
constexpr std::uint8_t kPcColourOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The PC colour of an emulator colour; fallback for the default colour.
std::uint8_t PcColour(const VTermColor& colour, bool isDefault, std::uint8_t fallback) {
  if (isDefault || !VTERM_COLOR_IS_INDEXED(&colour)) return fallback;
  const std::uint8_t index = colour.indexed.idx;
  if (index < 8) return kPcColourOfAnsi[index];
  if (index < 16) return static_cast<std::uint8_t>(kPcColourOfAnsi[index - 8] + 8);
  return fallback;
}

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The libvterm callbacks, with access to the session they report to.
struct VtermSessionCallbacks {
  // The emulator's answers to queries go back to the child as if typed.
  static void Output(const char* bytes, std::size_t size, void* user) {
    auto* session = static_cast<VtermSession*>(user);
    if (session->master_ >= 0) WriteAll(session->master_, bytes, size);
  }
  static int TermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* session = static_cast<VtermSession*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) session->cursorVisible_ = value->boolean != 0;
    if (prop == VTERM_PROP_ALTSCREEN) session->altScreen_ = value->boolean != 0;
    return 1;
  }
};

namespace {

const VTermScreenCallbacks kScreenCallbacks = {
    nullptr,                          // damage
    nullptr,                          // moverect
    nullptr,                          // movecursor
    VtermSessionCallbacks::TermProp,  // settermprop
    nullptr,                          // bell
    nullptr,                          // resize
    nullptr,                          // sb_pushline
    nullptr,                          // sb_popline
};

}  // namespace

VtermSession::VtermSession(int rows, int columns, bool utf8) : rows_(rows), columns_(columns) {
  vterm_ = vterm_new(rows, columns);
  vterm_set_utf8(vterm_, utf8 ? 1 : 0);
  vterm_output_set_callback(vterm_, VtermSessionCallbacks::Output, this);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

VtermSession::~VtermSession() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (master_ >= 0) close(master_);
  vterm_free(vterm_);
}

void VtermSession::SetInitialSettings(const termios& settings) {
  initialSettings_ = settings;
  haveInitialSettings_ = true;
}

bool VtermSession::OpenTerminal() {
  if (pid_ > 0) return false;  // one child per session
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  int slave = -1;
  // The pty is made before the fork so that its starting settings can be read without a race.
  if (openpty(&master_, &slave, nullptr, haveInitialSettings_ ? &initialSettings_ : nullptr, &size) != 0) {
    master_ = -1;
    return false;
  }
  tcgetattr(slave, &initialSettings_);
  haveInitialSettings_ = true;

  // Nothing buffered before the fork may come out twice.
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) {
    close(slave);
    close(master_);
    master_ = -1;
    return false;
  }
  if (pid_ == 0) {
    close(master_);
    if (login_tty(slave) != 0) _exit(126);
    // The child starts as from a login, whatever the test runner was started with (a background
    // job has SIGINT and SIGQUIT ignored): every signal in its default action, none held back.
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGPIPE}) {
      std::signal(signal, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    return true;
  }
  // The parent keeps no slave descriptor: once the child is gone, reading the master reports the
  // end after the last byte, which is how WaitForExit knows it has seen everything.
  close(slave);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
}

bool VtermSession::StartProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& workdir, const std::vector<std::string>& env) {
  if (!OpenTerminal()) return false;
  if (pid_ == 0) {
    if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(127);
    setenv("TERM", "xterm", 1);
    for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return true;
}

bool VtermSession::StartFunction(const std::function<int()>& body) {
  if (!OpenTerminal()) return false;
  if (pid_ == 0) {
    const int status = body();
    std::fflush(nullptr);
    _exit(status);
  }
  return true;
}

void VtermSession::SendKeys(std::string_view bytes) {
  if (master_ >= 0) WriteAll(master_, bytes.data(), bytes.size());
}

void VtermSession::Feed(std::string_view bytes) {
  output_.append(bytes);
  vterm_input_write(vterm_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

void VtermSession::Pump(int timeoutMs) {
  if (master_ < 0 || outputEnded_) {
    // Nothing more can arrive; the time slice is still waited so that callers' loops do not spin.
    if (timeoutMs > 0) poll(nullptr, 0, timeoutMs);
    return;
  }
  pollfd waiting{master_, POLLIN, 0};
  if (poll(&waiting, 1, timeoutMs) <= 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got > 0) {
      Feed(std::string_view(buffer, static_cast<std::size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // EIO (or 0) once no process holds the slave side any more and every byte has been read.
    if (got == 0 || errno != EAGAIN) outputEnded_ = true;
    return;
  }
}

bool VtermSession::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  Pump(0);
  while (!condition()) {
    const int left = MillisecondsLeft(deadline);
    if (left == 0) return false;
    // A short slice so that conditions that do not depend on output (shared memory) are seen.
    Pump(left < 20 ? left : 20);
  }
  return true;
}

bool VtermSession::WaitForText(std::string_view text, int timeoutMs) {
  const std::string wanted(text);
  return WaitFor([&] { return ScreenText().find(wanted) != std::string::npos; }, timeoutMs);
}

bool VtermSession::WaitForExit(int timeoutMs) {
  if (pid_ <= 0) return false;
  return WaitFor(
      [&] {
        if (!exited_) Reap(false);
        return exited_ && outputEnded_;
      },
      timeoutMs);
}

void VtermSession::Reap(bool block) {
  if (pid_ <= 0 || exited_) return;
  int raw = 0;
  pid_t done;
  do {
    done = waitpid(pid_, &raw, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == pid_) Ended(raw);
}

void VtermSession::Ended(int raw) {
  exited_ = true;
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
}

bool VtermSession::WaitForStop(int timeoutMs) {
  if (pid_ <= 0) return false;
  bool stopped = false;
  WaitFor(
      [&] {
        int raw = 0;
        if (!exited_ && waitpid(pid_, &raw, WNOHANG | WUNTRACED) == pid_) {
          if (WIFSTOPPED(raw)) {
            stopped = true;
          } else {
            Ended(raw);
          }
        }
        return stopped || exited_;
      },
      timeoutMs);
  Pump(0);
  return stopped;
}

void VtermSession::HangUp() {
  Pump(0);
  if (master_ >= 0) close(master_);
  master_ = -1;
  outputEnded_ = true;
}

void VtermSession::Resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vterm_, rows, columns);
  if (master_ >= 0) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);
  }
}

VtermCell VtermSession::Cell(int x, int y) const {
  VtermCell result;
  if (x < 1 || x > columns_ || y < 1 || y > rows_) return result;
  VTermScreenCell cell;
  std::memset(&cell, 0, sizeof cell);
  if (vterm_screen_get_cell(screen_, VTermPos{y - 1, x - 1}, &cell) == 0) return result;
  result.ch = cell.chars[0];
  for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && i <= 5 && cell.chars[i] != 0; ++i)
    result.marks[i - 1] = cell.chars[i];
  result.bold = cell.attrs.bold != 0;
  result.blink = cell.attrs.blink != 0;
  result.reverse = cell.attrs.reverse != 0;
  result.underline = cell.attrs.underline != 0;
  result.fg = PcColour(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg), 7);
  result.bg = PcColour(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg), 0);
  if (result.bold && result.fg < 8) result.fg = static_cast<std::uint8_t>(result.fg + 8);
  if (result.blink && result.bg < 8) result.bg = static_cast<std::uint8_t>(result.bg + 8);
  return result;
}

std::string VtermSession::RowText(int y) const {
  std::string text;
  for (int x = 1; x <= columns_; ++x) {
    const VtermCell cell = Cell(x, y);
    if (cell.ch == 0xFFFFFFFFu) continue;  // the right half of a wide character
    AppendUtf8(text, cell.ch == 0 ? ' ' : cell.ch);
    for (const std::uint32_t mark : cell.marks) {
      if (mark != 0) AppendUtf8(text, mark);
    }
  }
  return text;
}

std::string VtermSession::ScreenText() const {
  std::string text;
  for (int y = 1; y <= rows_; ++y) text += RowText(y) + "\n";
  return text;
}

int VtermSession::CursorX() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return pos.col + 1;
}

int VtermSession::CursorY() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return pos.row + 1;
}

VtermCell VtermSession::Pen() const {
  const VTermState* state = vterm_obtain_state(vterm_);
  VtermCell pen;
  VTermValue value;
  if (vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &value)) pen.bold = value.boolean != 0;
  if (vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &value)) pen.blink = value.boolean != 0;
  if (vterm_state_get_penattr(state, VTERM_ATTR_REVERSE, &value)) pen.reverse = value.boolean != 0;
  if (vterm_state_get_penattr(state, VTERM_ATTR_UNDERLINE, &value)) pen.underline = value.number != 0;
  if (vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &value)) {
    pen.fg = PcColour(value.color, VTERM_COLOR_IS_DEFAULT_FG(&value.color), 7);
  }
  if (vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &value)) {
    pen.bg = PcColour(value.color, VTERM_COLOR_IS_DEFAULT_BG(&value.color), 0);
  }
  if (pen.bold && pen.fg < 8) pen.fg = static_cast<std::uint8_t>(pen.fg + 8);
  if (pen.blink && pen.bg < 8) pen.bg = static_cast<std::uint8_t>(pen.bg + 8);
  return pen;
}

bool VtermSession::CurrentSettings(termios* settings) const {
  return master_ >= 0 && tcgetattr(master_, settings) == 0;
}

bool SameTerminalModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}
