// Disks whose power a test can cut: ext4 file systems in image files on loop devices, mounted in
// the test process's own mount namespace, shut down as a power loss leaves them, checked and
// mounted again; and the points of a traced run to cut it at.
#pragma once

#include "tests/harness/traced_run.h"

#include <string>
#include <sys/types.h>
#include <vector>

// An ext4 file system made afresh in an image file, attached to a free loop device and mounted so
// that nothing reaches the disk behind a run's back while it runs (no timed commits of the log, no
// writeback ext4 starts by itself): what is there after a cut is what the run synced and what the
// file system wrote along with it. The destructor unmounts, detaches and removes the image on
// every path. A process that dies takes its mounts with it, and so their loop devices, but for
// one it kills in a restart (between the unmount and the mount, where the device is held by
// nothing but its own number).
class PowerCutDisk {
 public:
  // The file system in `image` (made, `bytes` long), mounted at `mountPoint` (made when missing).
  // Ready() is false, with Reason(), when any step fails, root's powers or a loop device missing.
  PowerCutDisk(std::string image, std::string mountPoint, off_t bytes = 64 << 20);
  ~PowerCutDisk();
  PowerCutDisk(const PowerCutDisk&) = delete;
  PowerCutDisk& operator=(const PowerCutDisk&) = delete;

  bool Ready() const { return reason_.empty(); }
  // Why the last step failed (what, the device or path, strerror).
  const std::string& Reason() const { return reason_; }
  // The mount point, without a trailing '/'.
  const std::string& Path() const { return mountPoint_; }
  // The loop device it is attached to now ("/dev/loop3").
  std::string Loop() const;
  // The device number of its files (st_dev), 0 when it cannot be read.
  dev_t Device() const;

  // Everything written so far on the disk (syncfs): a test's setup survives the cut of the run.
  bool Sync();
  // Cuts the power: the file system is shut down without flushing its log (EXT4_IOC_SHUTDOWN,
  // NOLOGFLUSH), so that whatever is not on the disk yet is gone, and nothing reaches it any more.
  bool Cut();
  // After a cut, the machine restarts: unmounted, checked and repaired (e2fsck -fy), mounted
  // again, on the same loop device, or, `renumbered`, on another one (a disk found under another
  // number: the files' st_dev changes). False, with Reason(), when a step fails or e2fsck cannot
  // repair the file system.
  bool Restart(bool renumbered);
  // What the last e2fsck printed.
  const std::string& Check() const { return check_; }

 private:
  bool Fail(const std::string& what);
  bool Attach();
  bool Detach(int number);
  bool Mount();
  bool AutoClear(bool on);

  std::string image_;
  std::string mountPoint_;
  std::string reason_;
  std::string check_;
  int loop_ = -1;  // the attached loop device's number
  bool autoClear_ = false;
  bool mounted_ = false;
};

// A point to cut a run at: the n-th of the `count` calls of one kind the whole run made, as every
// run of the command makes it (tests/harness/traced_run.h).
struct CutPoint {
  TracedCall at;
  int n = 0;
  int count = 0;
  // "renameat 4 of 7"
  std::string Name() const;
};

// The first, the middle and the last of each of `calls` in the trace (TraceOptions) of a whole run
// in `workdir` (a call it never made has none), in the order of `calls`.
std::vector<CutPoint> CutPoints(const std::string& trace, const std::vector<std::string>& calls,
                                const std::string& workdir);

// strace's options that kill the run (SIGKILL) on entering the call of `point`, tracing to `out`
// what MissedPoint needs to tell that it did.
std::vector<std::string> KillAt(const CutPoint& point, const std::string& out);
