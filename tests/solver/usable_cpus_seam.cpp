// Stand-in for the CPU count in the kernel tests: the production sweeps run on as many threads as
// SLICELAP_TEST_THREADS names (1 when it is unset), so one test binary covers every team size.
#include <cstdlib>

#include "solver/usable_cpus.h"

int UsableCpus() {
  const char *text = std::getenv("SLICELAP_TEST_THREADS");
  const int threads = text ? std::atoi(text) : 1;
  return threads > 0 ? threads : 1;
}
