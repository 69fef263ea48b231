#include "solver/usable_cpus.h"

#include <sched.h>

#include <thread>

int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  // A mask wider than cpu_set_t (over 1024 CPUs) is refused; the machine's count is the bound.
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? static_cast<int>(all) : 1;
}
