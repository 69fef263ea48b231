// Test-only, never linked into a program: preloaded (LD_PRELOAD) into a program that a stack test
// runs, it stops the program at chosen calls of its store, so that a failure or a signal lands at a
// known point instead of at a moment picked by timing. The environment variable SLICELAP_STOP_AT
// names them as "function:first[-last]:action:number":
//   fsync:3:signal:2       the third fsync is made, then signal 2 is raised (between slices 2 and
//   3); renameat2:3:fail:5     the third renameat2 is not made and fails with errno 5 (EIO);
//   renameat2:4-6:fail:5   the fourth to sixth fail so;
//   unlinkat:2:signal:9    the second unlinkat is made, then the program is killed;
// for fsync, create (a new file made by openat with O_EXCL), renameat2 and unlinkat. With
// SLICELAP_TRACE naming a file, every such call is appended to it as a line: "fsync file",
// "fsync directory", "create NAME", "renameat2 FROM TO", "unlinkat NAME". Every other call goes
// through unchanged.
//
// The libc headers that declare these functions are not included, so that no declaration of
// theirs needs to match the definitions below.
#include <dlfcn.h>
#include <signal.h>

#include <cerrno>
#include <cstdarg>

namespace {

constexpr int kCreateFlag = 0100;                           // O_CREAT
constexpr int kExclusiveFlag = 0200;                        // O_EXCL
constexpr int kAppendFlags = 01 | 0100 | 02000 | 02000000;  // O_WRONLY O_CREAT O_APPEND O_CLOEXEC
constexpr unsigned kDirectoryMode = 0040000;                // S_IFDIR
constexpr unsigned kTypeMask = 0170000;                     // S_IFMT

struct Stop {
  const char *function = nullptr;  // points into the environment
  unsigned long first = 0, last = 0;
  bool fail = false;
  int number = 0;  // the signal, or the errno of the failure
};

extern "C" char *getenv(const char *name);

bool Starts(const char *text, const char *word) {
  while (*word && *text == *word) ++text, ++word;
  return *word == '\0';
}

unsigned long ReadNumber(const char **p) {
  unsigned long n = 0;
  for (; **p >= '0' && **p <= '9'; ++*p) n = n * 10 + static_cast<unsigned long>(**p - '0');
  return n;
}

// Reads "function:first[-last]:action:number"; an unset or malformed variable stops nothing.
Stop ReadStop() {
  Stop stop;
  const char *text = getenv("SLICELAP_STOP_AT");
  if (!text) return stop;
  const char *p = text;
  while (*p && *p != ':') ++p;
  if (*p != ':') return stop;
  const char *end = p++;
  const unsigned long first = ReadNumber(&p);
  unsigned long last = first;
  if (*p == '-') {
    ++p;
    last = ReadNumber(&p);
  }
  if (*p++ != ':') return stop;
  bool fail;
  if (Starts(p, "fail:")) {
    fail = true;
    p += 5;
  } else if (Starts(p, "signal:")) {
    fail = false;
    p += 7;
  } else {
    return stop;
  }
  const int number = static_cast<int>(ReadNumber(&p));
  static char name[32];
  int length = 0;
  for (const char *c = text; c < end && length < 31; ++c) name[length++] = *c;
  name[length] = '\0';
  stop.function = name;
  stop.first = first;
  stop.last = last;
  stop.fail = fail;
  stop.number = number;
  return stop;
}

bool Same(const char *a, const char *b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// Counts the calls of `function`; true when this one is where the stop falls.
bool IsStop(const char *function, const Stop &stop) {
  static unsigned long calls[4];
  static const char *const kNames[4] = {"fsync", "create", "renameat2", "unlinkat"};
  int which = 0;
  while (!Same(kNames[which], function)) ++which;
  const unsigned long call = ++calls[which];
  return stop.function && Same(stop.function, function) && call >= stop.first && call <= stop.last;
}

const Stop &TheStop() {
  static const Stop stop = ReadStop();
  return stop;
}

template <typename Function>
Function Next(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Appends one line of words to the trace file, when there is one.
void Trace(const char *a, const char *b = nullptr, const char *c = nullptr) {
  static const char *path = getenv("SLICELAP_TRACE");
  if (!path) return;
  static const auto open = Next<int (*)(const char *, int, ...)>("open");
  static const auto write = Next<long (*)(int, const void *, unsigned long)>("write");
  static const auto close = Next<int (*)(int)>("close");
  const int fd = open(path, kAppendFlags, 0644);
  if (fd < 0) return;
  const char *const words[3] = {a, b, c};
  for (int i = 0; i < 3 && words[i]; ++i) {
    unsigned long n = 0;
    while (words[i][n]) ++n;
    if (i > 0) write(fd, " ", 1);
    write(fd, words[i], n);
  }
  write(fd, "\n", 1);
  close(fd);
}

// Runs the real call, or fails in its place, and raises the signal after it where asked.
template <typename Call>
int Intercept(const char *function, Call call) {
  const Stop &stop = TheStop();
  const bool here = IsStop(function, stop);
  if (here && stop.fail) {
    errno = stop.number;
    return -1;
  }
  const int result = call();
  if (here) {
    const int saved = errno;
    raise(stop.number);
    errno = saved;
  }
  return result;
}

// Whether the descriptor is a directory, from fstat's mode without its header: the mode lies at
// offset 24 of x86-64's struct stat.
bool IsDirectory(int fd) {
  static const auto fstat = Next<int (*)(int, void *)>("fstat");
  alignas(8) unsigned char st[256];
  if (!fstat || fstat(fd, st) != 0) return false;
  unsigned mode = 0;
  for (int i = 0; i < 4; ++i) mode |= static_cast<unsigned>(st[24 + i]) << (8 * i);
  return (mode & kTypeMask) == kDirectoryMode;
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = Next<int (*)(int)>("fsync");
  Trace("fsync", IsDirectory(fd) ? "directory" : "file");
  return Intercept("fsync", [&] { return real(fd); });
}

extern "C" int openat(int directory, const char *path, int flags, ...) {
  static const auto real = Next<int (*)(int, const char *, int, ...)>("openat");
  unsigned mode = 0;
  if (flags & kCreateFlag) {
    va_list list;
    va_start(list, flags);
    mode = va_arg(list, unsigned);
    va_end(list);
  }
  if ((flags & kCreateFlag) && (flags & kExclusiveFlag)) {
    Trace("create", path);
    return Intercept("create", [&] { return real(directory, path, flags, mode); });
  }
  return real(directory, path, flags, mode);
}

extern "C" int renameat2(int oldDirectory, const char *oldPath, int newDirectory,
                         const char *newPath, unsigned flags) {
  static const auto real =
      Next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
  Trace("renameat2", oldPath, newPath);
  return Intercept("renameat2",
                   [&] { return real(oldDirectory, oldPath, newDirectory, newPath, flags); });
}

extern "C" int unlinkat(int directory, const char *path, int flags) {
  static const auto real = Next<int (*)(int, const char *, int)>("unlinkat");
  Trace("unlinkat", path);
  return Intercept("unlinkat", [&] { return real(directory, path, flags); });
}
