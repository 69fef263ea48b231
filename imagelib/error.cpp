#include "imagelib/error.h"

#include <cstdio>
#include <cstdlib>
#include <new>

void Error(const char *message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::exit(1);
}

// Memory that runs out inside the standard library (a string, a list of names) ends the run with
// the message of every other allocation, not with an exception that nothing catches.
static void ReportNoMemory() { Error("memory allocation error."); }
static const std::new_handler kPreviousNewHandler = std::set_new_handler(ReportNoMemory);

void CheckStandardOutput() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Error("standard output not written.");
}

// The subject, " : ", the message and the ending that makes the module's form. One call, which the
// C library writes to the unbuffered stream at once, so that the line does not interleave with
// another process's output.
static void WriteReportLine(const ReportSubject &subject, const char *message, const char *ending) {
  std::fprintf(stderr, "%s%s%s : %s%s", subject.first, subject.second, subject.third, message,
               ending);
}

void PathError(ReportSubject path, const char *message) {
  WriteReportLine(path, message, "\n");
  std::exit(1);
}

void PathWarning(const char *path, const char *message) {
  WriteReportLine({path}, message, " (warning).\n");
}

void SliceListError(ReportSubject subject, const char *message) {
  WriteReportLine(subject, message, ".\n");
  std::exit(1);
}
