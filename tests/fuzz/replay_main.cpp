// One input per process: `harness FILE`. Ends with status 0, or 1 where the library rejected the
// input; a broken promise aborts. Used to replay kept inputs as tests and to show a finding.
#include <climits>
#include <cstdlib>
#include <string>

#include "tests/fuzz/harness.h"

namespace {

std::string scratch;
bool finished = false;

// Runs at every exit, the library's exit(1) included. The library leaves its allocations to process
// exit when it fails (by design), so a leak check then would only report noise: leave without one.
void LeaveQuietly() {
  harness::RemoveTree(scratch);
  if (!finished) _exit(1);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("usage : harness file\n", stderr);
    return 2;
  }
  char input[PATH_MAX];
  REQUIRE(realpath(argv[1], input) != nullptr);
  scratch = harness::EnterScratchDirectory("fuzz-replay");
  std::atexit(LeaveQuietly);
  FuzzOne(input);
  finished = true;
  return 0;
}
