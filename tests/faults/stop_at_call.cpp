// Test-only, never linked into a program: preloaded (LD_PRELOAD) into a program that a stack test
// runs, it stops the program at one chosen call of the writer, so that a failure or a signal lands
// at a known point of a store instead of at a moment picked by timing. The environment variable
// SLICELAP_STOP_AT names it as "function:n:action:number":
//   fsync:3:signal:2     the third fsync is made, then signal 2 is raised (between slices 2 and 3);
//   renameat2:3:fail:5   the third renameat2 is not made and fails with errno 5 (EIO);
// for fsync, mkstemp and renameat2. Every other call goes through unchanged.
//
// The libc headers that declare these functions are not included, so that no declaration of
// theirs needs to match the definitions below.
#include <dlfcn.h>
#include <signal.h>

#include <cerrno>

namespace {

struct Stop {
  const char *function = nullptr;  // points into the environment
  unsigned long call = 0;
  bool fail = false;
  int number = 0;  // the signal, or the errno of the failure
};

extern "C" char *getenv(const char *name);

// Reads "function:n:action:number"; an unset or malformed variable stops nothing.
Stop ReadStop() {
  Stop stop;
  const char *text = getenv("SLICELAP_STOP_AT");
  if (!text) return stop;
  const char *p = text;
  while (*p && *p != ':') ++p;
  if (*p != ':') return stop;
  const char *end = p;
  unsigned long call = 0;
  for (++p; *p >= '0' && *p <= '9'; ++p) call = call * 10 + static_cast<unsigned long>(*p - '0');
  if (*p != ':') return stop;
  ++p;
  bool fail;
  if (p[0] == 'f' && p[1] == 'a' && p[2] == 'i' && p[3] == 'l' && p[4] == ':') {
    fail = true;
    p += 5;
  } else if (p[0] == 's' && p[1] == 'i' && p[2] == 'g' && p[3] == 'n' && p[4] == 'a' &&
             p[5] == 'l' && p[6] == ':') {
    fail = false;
    p += 7;
  } else {
    return stop;
  }
  int number = 0;
  for (; *p >= '0' && *p <= '9'; ++p) number = number * 10 + (*p - '0');
  static char name[32];
  int length = 0;
  for (const char *c = text; c < end && length < 31; ++c) name[length++] = *c;
  name[length] = '\0';
  stop.function = name;
  stop.call = call;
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
  static unsigned long calls[3];
  static const char *const kNames[3] = {"fsync", "mkstemp", "renameat2"};
  int which = 0;
  while (!Same(kNames[which], function)) ++which;
  return stop.function && Same(stop.function, function) && ++calls[which] == stop.call;
}

const Stop &TheStop() {
  static const Stop stop = ReadStop();
  return stop;
}

template <typename Function>
Function Next(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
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

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = Next<int (*)(int)>("fsync");
  return Intercept("fsync", [&] { return real(fd); });
}

extern "C" int mkstemp(char *pattern) {
  static const auto real = Next<int (*)(char *)>("mkstemp");
  return Intercept("mkstemp", [&] { return real(pattern); });
}

extern "C" int mkstemp64(char *pattern) {
  static const auto real = Next<int (*)(char *)>("mkstemp64");
  return Intercept("mkstemp", [&] { return real(pattern); });
}

extern "C" int renameat2(int oldDirectory, const char *oldPath, int newDirectory,
                         const char *newPath, unsigned flags) {
  static const auto real =
      Next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
  return Intercept("renameat2",
                   [&] { return real(oldDirectory, oldPath, newDirectory, newPath, flags); });
}
