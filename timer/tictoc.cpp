// tictoc: joins its operands into one command line, runs it through the command interpreter and
// prints the elapsed wall-clock seconds on standard error.
#include <sys/time.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Wall-clock seconds in extended precision; the caller decides where to round to double.
static long double Time() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return (long double)now.tv_sec + (long double)now.tv_usec * (long double)1e-6;
}

// system() hands back a wait status, not an exit code: passed to exit unchanged, an exit code of 3
// (wait status 0x300) would be truncated to 0 and a failure would read as success. Map it the way a
// shell reports a command's status.
static int ExitStatusOf(int status) {
  if (status == -1) return 127;  // no interpreter process could be started
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fputs("usage : tictoc command\n", stderr);
    return 1;
  }

  size_t size = 0;
  for (int i = 1; i < argc; ++i) size += std::strlen(argv[i]) + 1;
  char *command = static_cast<char *>(std::malloc(size));
  if (command == nullptr) {
    std::fputs("memory allocation erorr.\n", stderr);
    return 1;
  }

  // Nothing is quoted: the operands are the command line's words as the interpreter will split
  // them, and an empty operand still leaves its blank.
  char *end = command;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) *end++ = ' ';
    size_t length = std::strlen(argv[i]);
    std::memcpy(end, argv[i], length);
    end += length;
  }
  *end = '\0';

  double start = (double)Time();
  int status = std::system(command);
  double elapsed = (double)(Time() - (long double)start);
  std::fprintf(stderr, "%7.6lf\n", elapsed);
  return ExitStatusOf(status);
}
