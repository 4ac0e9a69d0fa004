// A library that end-to-end tests preload into the program (LD_PRELOAD) to make the file system
// refuse or change what a test chooses, so that the program's fallbacks run for real.
//
// FAULT_SHIM lists the faults, separated by commas:
//   no_tmpfile  open(O_TMPFILE) fails with EOPNOTSUPP, as on a file system without unnamed files
//   no_link     linking a file by its descriptor (linkat with AT_EMPTY_PATH, or from /proc/self/fd)
//               fails with ENOENT, as on an older kernel without /proc
//   no_create   every new file in a directory (O_TMPFILE, O_CREAT|O_EXCL) is refused with EACCES, as
//               in a directory the user may not write
//   mkdir_race  every mkdir(2) and mkdirat(2) finds its directory just made by another process: the
//               shim makes it first
// FAULT_SHIM_SWAP=PATH with FAULT_SHIM_SWAP_TO=symlink:TARGET, hardlink:TARGET, fifo or dir: at the
// first open of exactly PATH (a name opened relative to a directory descriptor counts by its whole path), the file
// there is replaced by that (a swap between the moment the program placed a file and the moment it opens it again).
// FAULT_SHIM_RENAME=FROM:TO with FAULT_SHIM_RENAME_AT=PATH: at the first open of exactly PATH (counted as
// for FAULT_SHIM_SWAP), FROM is first renamed over TO (another file put at a name the program has opened).
// FAULT_SHIM_RESIZE=PATH:SIZE: right after the first read(2) from a file opened at exactly PATH, that file is cut
// or extended to SIZE bytes (a writer working on it while the program copies it).
// FAULT_SHIM_GATE=PATH:GATE: the first open of exactly PATH (counted as for FAULT_SHIM_SWAP) waits until a
// file GATE exists (the program held at a point of its run for as long as the test needs).
// FAULT_SHIM_LOG=PATH: every open that creates a file whose name ends in ".part" appends a line
// "excl=E nofollow=N mode=M" (octal mode) to that file.
// The shim defines open and open64 side by side: the headers must not make one the other.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*OpenAtFn)(int, const char*, int, ...);
typedef int (*LinkAtFn)(int, const char*, int, const char*, int);
typedef int (*MkdirFn)(const char*, mode_t);

static void* Next(const char* name) {
  void* fn = dlsym(RTLD_NEXT, name);
  if (fn == NULL) abort();
  return fn;
}

static int HasFault(const char* fault) {
  const char* list = getenv("FAULT_SHIM");
  if (list == NULL) return 0;
  const size_t length = strlen(fault);
  for (const char* p = list; (p = strstr(p, fault)) != NULL; p += length) {
    const int starts = p == list || p[-1] == ',';
    const int ends = p[length] == '\0' || p[length] == ',';
    if (starts && ends) return 1;
  }
  return 0;
}

static int NeedsMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

static void Log(const char* path, int flags, mode_t mode) {
  const char* log = getenv("FAULT_SHIM_LOG");
  const size_t length = strlen(path);
  if (log == NULL || (flags & O_CREAT) == 0 || length < 5 || strcmp(path + length - 5, ".part") != 0) return;
  static OpenFn realOpen;
  if (realOpen == NULL) realOpen = (OpenFn)Next("open");
  const int fd = realOpen(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[64];
  const int n = snprintf(line, sizeof line, "excl=%d nofollow=%d mode=%o\n", (flags & O_EXCL) != 0,
                         (flags & O_NOFOLLOW) != 0, (unsigned)mode);
  if (write(fd, line, (size_t)n) != n) abort();
  close(fd);
}

static void Swap(const char* path) {
  static int done;
  const char* target = getenv("FAULT_SHIM_SWAP");
  const char* to = getenv("FAULT_SHIM_SWAP_TO");
  if (done || target == NULL || to == NULL || strcmp(path, target) != 0) return;
  done = 1;
  static MkdirFn realMkdir;
  if (realMkdir == NULL) realMkdir = (MkdirFn)Next("mkdir");
  struct stat st;
  if (lstat(path, &st) == 0 && (S_ISDIR(st.st_mode) ? rmdir(path) : unlink(path)) != 0) abort();
  int made = -1;
  if (strncmp(to, "symlink:", 8) == 0) made = symlink(to + 8, path);
  if (strncmp(to, "hardlink:", 9) == 0) made = link(to + 9, path);
  if (strcmp(to, "fifo") == 0) made = mkfifo(path, 0644);
  if (strcmp(to, "dir") == 0) made = realMkdir(path, 0755);
  if (made != 0) abort();
}

static void RenameAt(const char* path) {
  static int done;
  const char* at = getenv("FAULT_SHIM_RENAME_AT");
  const char* rename = getenv("FAULT_SHIM_RENAME");
  if (done || at == NULL || rename == NULL || strcmp(path, at) != 0) return;
  done = 1;
  char from[4096];
  const char* colon = strchr(rename, ':');
  if (colon == NULL || (size_t)(colon - rename) >= sizeof from) abort();
  memcpy(from, rename, (size_t)(colon - rename));
  from[colon - rename] = '\0';
  if (renameat(AT_FDCWD, from, AT_FDCWD, colon + 1) != 0) abort();
}

// The file FAULT_SHIM_RESIZE names, once opened: its descriptor (-1 until then, -2 once resized).
static int resizeFd = -1;

static void NoteOpened(const char* path, int fd) {
  const char* resize = getenv("FAULT_SHIM_RESIZE");
  const char* colon = resize == NULL ? NULL : strrchr(resize, ':');
  if (fd < 0 || resizeFd != -1 || colon == NULL) return;
  if ((size_t)(colon - resize) == strlen(path) && strncmp(resize, path, (size_t)(colon - resize)) == 0) resizeFd = fd;
}

typedef ssize_t (*ReadFn)(int, void*, size_t);

ssize_t read(int fd, void* buffer, size_t count) {
  static ReadFn real;
  if (real == NULL) real = (ReadFn)Next("read");
  const ssize_t got = real(fd, buffer, count);
  if (fd >= 0 && fd == resizeFd) {
    const int saved = errno;
    resizeFd = -2;
    const char* resize = getenv("FAULT_SHIM_RESIZE");
    const char* colon = strrchr(resize, ':');
    char path[4096];
    if ((size_t)(colon - resize) >= sizeof path) abort();
    memcpy(path, resize, (size_t)(colon - resize));
    path[colon - resize] = '\0';
    if (truncate(path, (off_t)strtoll(colon + 1, NULL, 10)) != 0) abort();
    errno = saved;
  }
  return got;
}

// What every open goes through: 0 to go on to the real call, else -1 with errno set.
static void Gate(const char* path) {
  static int done;
  const char* gate = getenv("FAULT_SHIM_GATE");
  if (done || gate == NULL) return;
  const char* colon = strchr(gate, ':');
  if (colon == NULL || strlen(path) != (size_t)(colon - gate) || strncmp(path, gate, (size_t)(colon - gate)) != 0) {
    return;
  }
  done = 1;
  const struct timespec pause = {0, 1000000};
  struct stat st;
  while (stat(colon + 1, &st) != 0) nanosleep(&pause, NULL);
}

static int Refuse(const char* path, int flags, mode_t mode) {
  Gate(path);
  RenameAt(path);
  Swap(path);
  Log(path, flags, mode);
  if ((flags & O_TMPFILE) == O_TMPFILE && HasFault("no_create")) {
    errno = EACCES;
    return -1;
  }
  if ((flags & O_TMPFILE) == O_TMPFILE && HasFault("no_tmpfile")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && HasFault("no_create")) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

#define OPEN_WRAPPER(name)                         \
  int name(const char* path, int flags, ...) {     \
    static OpenFn real;                            \
    if (real == NULL) real = (OpenFn)Next(#name);  \
    mode_t mode = 0;                               \
    if (NeedsMode(flags)) {                        \
      va_list args;                                \
      va_start(args, flags);                       \
      mode = (mode_t)va_arg(args, int);            \
      va_end(args);                                \
    }                                              \
    if (Refuse(path, flags, mode) != 0) return -1; \
    const int fd = real(path, flags, mode);        \
    NoteOpened(path, fd);                          \
    return fd;                                     \
  }

// The whole path a name relative to a directory descriptor stands for, so that the faults and the
// swap see the same paths whichever way the program opens a file.
static const char* FullPath(int dir, const char* path, char* buffer, size_t size) {
  if (dir == AT_FDCWD || path[0] == '/') return path;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
  const ssize_t length = readlink(link, buffer, size - 1);
  if (length <= 0) return path;
  snprintf(buffer + length, size - (size_t)length, "/%s", path);
  return buffer;
}

#define OPENAT_WRAPPER(name)                                    \
  int name(int dir, const char* path, int flags, ...) {         \
    static OpenAtFn real;                                       \
    if (real == NULL) real = (OpenAtFn)Next(#name);             \
    mode_t mode = 0;                                            \
    if (NeedsMode(flags)) {                                     \
      va_list args;                                             \
      va_start(args, flags);                                    \
      mode = (mode_t)va_arg(args, int);                         \
      va_end(args);                                             \
    }                                                           \
    char full[8192];                                            \
    const char* whole = FullPath(dir, path, full, sizeof full); \
    if (Refuse(whole, flags, mode) != 0) return -1;             \
    const int fd = real(dir, path, flags, mode);                \
    NoteOpened(whole, fd);                                      \
    return fd;                                                  \
  }

// The fortified forms that calls without a mode become.
#define OPEN2_WRAPPER(name)                                          \
  int name(const char* path, int flags) {                            \
    static int (*real)(const char*, int);                            \
    if (real == NULL) real = (int (*)(const char*, int))Next(#name); \
    if (Refuse(path, flags, 0) != 0) return -1;                      \
    const int fd = real(path, flags);                                \
    NoteOpened(path, fd);                                            \
    return fd;                                                       \
  }

OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)
OPENAT_WRAPPER(openat)
OPENAT_WRAPPER(openat64)
OPEN2_WRAPPER(__open_2)
OPEN2_WRAPPER(__open64_2)

int __openat_2(int dir, const char* path, int flags) {
  static int (*real)(int, const char*, int);
  if (real == NULL) real = (int (*)(int, const char*, int))Next("__openat_2");
  char full[8192];
  const char* whole = FullPath(dir, path, full, sizeof full);
  if (Refuse(whole, flags, 0) != 0) return -1;
  const int fd = real(dir, path, flags);
  NoteOpened(whole, fd);
  return fd;
}

int linkat(int oldDir, const char* oldPath, int newDir, const char* newPath, int flags) {
  static LinkAtFn real;
  if (real == NULL) real = (LinkAtFn)Next("linkat");
  if (HasFault("no_link") && ((flags & AT_EMPTY_PATH) != 0 || strncmp(oldPath, "/proc/self/fd/", 14) == 0)) {
    errno = ENOENT;
    return -1;
  }
  return real(oldDir, oldPath, newDir, newPath, flags);
}

int mkdir(const char* path, mode_t mode) {
  static MkdirFn real;
  if (real == NULL) real = (MkdirFn)Next("mkdir");
  if (HasFault("mkdir_race")) (void)real(path, mode);
  return real(path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
  static int (*real)(int, const char*, mode_t);
  if (real == NULL) real = (int (*)(int, const char*, mode_t))Next("mkdirat");
  if (HasFault("mkdir_race")) (void)real(dir, path, mode);
  return real(dir, path, mode);
}
