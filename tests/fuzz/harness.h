// What both fuzz harnesses check beyond the sanitizers: the library's promise that a call either
// returns sound results with nothing left open or ends the process with status 1. The same harness
// runs in-process under libFuzzer (libfuzzer_main.cpp) and one input per process (replay_main.cpp).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/sanitizer.h"

#if SLICELAP_UNDER_SANITIZER
// Declared here: GCC does not ship the header that declares it, though its runtime has it.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

// A broken promise is a crash, so the fuzzer keeps the input.
#define REQUIRE(condition)                                                          \
  do {                                                                              \
    if (!(condition)) {                                                             \
      std::fprintf(stderr, "harness: %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace harness {

// Heap bytes in use, where the sanitizer's allocator counts them (a full leak check per input would
// cost more than the input itself): equal before and after a call whose results were freed means
// the call freed what it allocated.
inline size_t HeapInUse() {
#if SLICELAP_UNDER_SANITIZER
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

// The lowest descriptor number not in use: equal before and after a call means it closed what it
// opened.
inline int LowestFreeDescriptor() {
  int fd = fcntl(0, F_DUPFD, 0);
  REQUIRE(fd >= 0);
  close(fd);
  return fd;
}

// Removes a file or a directory with everything in it.
inline void RemoveTree(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR *dir = opendir(path.c_str())) {
      while (struct dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
          RemoveTree(path + "/" + entry->d_name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// A fresh directory under $TMPDIR (or /tmp), made the current directory; returns its path.
inline std::string EnterScratchDirectory(const char *prefix) {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  std::string path = pattern;
  REQUIRE(mkdtemp(&path[0]) != nullptr);
  REQUIRE(chdir(path.c_str()) == 0);
  return path;
}

}  // namespace harness

// One input, given as a file: each harness defines it. It may end the process with status 1 (the
// library rejecting the input); a broken promise aborts. The current directory is an empty scratch
// directory.
void FuzzOne(const char *path);
