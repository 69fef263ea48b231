#include "imagelib/error.h"

#include <cstddef>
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

void WriteReportLine(std::initializer_list<const char *> subject, const char *message,
                     const char *ending) {
  const char *parts[3] = {"", "", ""};
  std::size_t count = 0;
  for (const char *part : subject)
    if (count < 3) parts[count++] = part;
  // One call: the C library gathers the pieces of an unbuffered stream's line into one write.
  std::fprintf(stderr, "%s%s%s : %s%s", parts[0], parts[1], parts[2], message, ending);
}

void PathError(std::initializer_list<const char *> path, const char *message) {
  WriteReportLine(path, message, "\n");
  std::exit(1);
}

void PathWarning(const char *path, const char *message) {
  WriteReportLine({path}, message, " (warning).\n");
}

void SliceListError(std::initializer_list<const char *> subject, const char *message) {
  WriteReportLine(subject, message, ".\n");
  std::exit(1);
}
