#include "imagelib/error.h"

#include <cstdio>
#include <cstdlib>

void Error(const char *message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::exit(1);
}

void CheckStandardOutput() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Error("standard output not written.");
}
