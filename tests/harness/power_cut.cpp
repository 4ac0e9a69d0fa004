// Disks whose power a test can cut, and the points of a run to cut it at.
#include "tests/harness/power_cut.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <linux/types.h>
#include <map>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

#include "support/unique_fd.h"
#include "tests/harness/run_program.h"
#include "tests/harness/traced_run.h"

namespace {

// ext4's shutdown request (the kernel's fs/ext4/ext4.h; no user header carries it), and the way
// of it that drops what is not on the disk yet, the log included.
constexpr unsigned long kExt4Shutdown = _IOR('X', 125, __u32);
constexpr __u32 kShutdownNoLogFlush = 2;

// No commit of the log but those a run asks for (every ten minutes else), and no writeback ext4
// starts by itself when a file is renamed over another or truncated: what reaches the disk before
// a cut is what a run synced, and never what the timing of a background write let through.
constexpr const char* kMountOptions = "commit=600,noauto_da_alloc";

std::string LoopPath(int number) { return "/dev/loop" + std::to_string(number); }

std::string Tool(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/"}) {
    const std::string path = dir + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// The test process's own mount namespace, entered once: its mounts show nowhere else and go with
// it. Empty, or why it cannot be had.
std::string PrivateMounts() {
  static const std::string reason = [] {
    if (::geteuid() != 0) return std::string("mounting needs root");
    if (::unshare(CLONE_NEWNS) != 0) return "no mount namespace: " + std::string(std::strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return "cannot make mounts private: " + std::string(std::strerror(errno));
    }
    return std::string();
  }();
  return reason;
}

}  // namespace

PowerCutDisk::PowerCutDisk(std::string image, std::string mountPoint, off_t bytes)
    : image_(std::move(image)), mountPoint_(std::move(mountPoint)) {
  if (const std::string refused = PrivateMounts(); !refused.empty()) {
    reason_ = refused;
    return;
  }
  const std::string mkfs = Tool("mkfs.ext4");
  if (mkfs.empty() || Tool("e2fsck").empty()) {
    reason_ = "mkfs.ext4 or e2fsck is missing";
    return;
  }
  {
    const UniqueFd fd(::open(image_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
      Fail(image_);
      image_.clear();  // somebody else's: it stays
      return;
    }
    if (::ftruncate(fd.Get(), bytes) != 0) {
      Fail(image_);
      return;
    }
  }
  const ProgramResult made =
      RunProgram(mkfs, {"-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", image_}, "/");
  if (made.status != 0) {
    reason_ = "mkfs.ext4 " + image_ + " failed: " + made.err;
    return;
  }
  if (::mkdir(mountPoint_.c_str(), 0755) != 0 && errno != EEXIST) {
    Fail(mountPoint_);
    return;
  }
  if (!Attach() || !Mount() || !AutoClear(true)) return;
}

PowerCutDisk::~PowerCutDisk() {
  // Unmounted, the loop device lets go of the image by itself (autoclear); else it is let go here.
  if (mounted_ && ::umount2(mountPoint_.c_str(), 0) != 0) (void)::umount2(mountPoint_.c_str(), MNT_DETACH);
  if (loop_ >= 0 && !autoClear_) (void)Detach(loop_);
  if (!image_.empty()) (void)::unlink(image_.c_str());
}

std::string PowerCutDisk::Loop() const { return loop_ < 0 ? std::string() : LoopPath(loop_); }

dev_t PowerCutDisk::Device() const {
  struct stat st {};
  return mounted_ && ::stat(mountPoint_.c_str(), &st) == 0 ? st.st_dev : 0;
}

bool PowerCutDisk::Fail(const std::string& what) {
  reason_ = what + ": " + std::strerror(errno);
  return false;
}

// Attaches the image to a free loop device (one still attached, as the old one of a renumbered
// disk, is never free). Another test may take the free one first: then the next one.
bool PowerCutDisk::Attach() {
  const UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (!control.Valid()) return Fail("/dev/loop-control");
  const UniqueFd backing(::open(image_.c_str(), O_RDWR | O_CLOEXEC));
  if (!backing.Valid()) return Fail(image_);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int number = ::ioctl(control.Get(), LOOP_CTL_GET_FREE);
    if (number < 0) return Fail("/dev/loop-control: no free loop device");
    const UniqueFd device(::open(LoopPath(number).c_str(), O_RDWR | O_CLOEXEC));
    if (!device.Valid()) return Fail(LoopPath(number));
    loop_config config{};
    config.fd = static_cast<__u32>(backing.Get());
    std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), image_.c_str(), LO_NAME_SIZE - 1);
    if (::ioctl(device.Get(), LOOP_CONFIGURE, &config) == 0) {
      loop_ = number;
      autoClear_ = false;
      return true;
    }
    if (errno != EBUSY) return Fail(LoopPath(number));
  }
  reason_ = "every free loop device was taken before it could be attached";
  return false;
}

bool PowerCutDisk::Detach(int number) {
  const UniqueFd device(::open(LoopPath(number).c_str(), O_RDWR | O_CLOEXEC));
  if (!device.Valid() || ::ioctl(device.Get(), LOOP_CLR_FD) != 0) return Fail(LoopPath(number));
  if (number == loop_) loop_ = -1;
  return true;
}

bool PowerCutDisk::Mount() {
  if (::mount(Loop().c_str(), mountPoint_.c_str(), "ext4", 0, kMountOptions) != 0) {
    return Fail("mount " + Loop() + " on " + mountPoint_);
  }
  mounted_ = true;
  return true;
}

// Whether the loop device lets go of the image once nobody holds it any more. On while mounted, so
// that the mount is its only holder; off while the disk restarts, so that the number stays its.
bool PowerCutDisk::AutoClear(bool on) {
  const UniqueFd device(::open(Loop().c_str(), O_RDWR | O_CLOEXEC));
  loop_info64 info{};
  if (!device.Valid() || ::ioctl(device.Get(), LOOP_GET_STATUS64, &info) != 0) return Fail(Loop());
  info.lo_flags = on ? info.lo_flags | LO_FLAGS_AUTOCLEAR : info.lo_flags & ~LO_FLAGS_AUTOCLEAR;
  if (::ioctl(device.Get(), LOOP_SET_STATUS64, &info) != 0) return Fail(Loop());
  autoClear_ = on;
  return true;
}

bool PowerCutDisk::Sync() {
  const UniqueFd fd(::open(mountPoint_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid() || ::syncfs(fd.Get()) != 0) return Fail("syncfs " + mountPoint_);
  return true;
}

bool PowerCutDisk::Cut() {
  const UniqueFd fd(::open(mountPoint_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  __u32 flags = kShutdownNoLogFlush;
  if (!fd.Valid() || ::ioctl(fd.Get(), kExt4Shutdown, &flags) != 0) return Fail("shutting down " + mountPoint_);
  return true;
}

bool PowerCutDisk::Restart(bool renumbered) {
  if (loop_ < 0) {
    reason_ = image_ + " is attached to no loop device";
    return false;
  }
  {
    // Held across the unmount, so that the device keeps the image; the last to let go of it, this
    // drops the device's cache, and nothing written after the cut survives in memory.
    const UniqueFd holder(::open(Loop().c_str(), O_RDONLY | O_CLOEXEC));
    if (!holder.Valid()) return Fail(Loop());
    if (!AutoClear(false)) return false;
    if (::umount2(mountPoint_.c_str(), 0) != 0) return Fail("umount " + mountPoint_);
    mounted_ = false;
  }
  const ProgramResult checked = RunProgram(Tool("e2fsck"), {"-fy", Loop()}, "/");
  check_ = checked.out + checked.err;
  // 1: errors corrected; 4 and above: some left, or e2fsck could not run.
  if (checked.status < 0 || checked.status >= 4) {
    reason_ = "e2fsck -fy " + Loop() + " ended with " + std::to_string(checked.status) + ":\n" + check_;
    return false;
  }
  if (renumbered) {
    const int old = loop_;
    if (!Attach()) return false;
    if (!Detach(old)) return false;
  }
  return Mount() && AutoClear(true);
}

std::string CutPoint::Name() const { return at.call + " " + std::to_string(n) + " of " + std::to_string(count); }

std::vector<CutPoint> CutPoints(const std::string& trace, const std::vector<std::string>& calls,
                                const std::string& workdir) {
  const TracedCalls traced = ReadTracedCalls(trace, calls, workdir);
  std::vector<CutPoint> points;
  for (const std::string& call : calls) {
    const auto found = traced.find(call);
    if (found == traced.end() || found->second.empty()) continue;
    const int count = static_cast<int>(found->second.size());
    for (const int n : FirstMiddleLast(count))
      points.push_back({found->second[static_cast<std::size_t>(n - 1)], n, count});
  }
  return points;
}

std::vector<std::string> KillAt(const CutPoint& point, const std::string& out) {
  return StopAt(point.at, "signal=KILL", out);
}
