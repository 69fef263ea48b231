// How many threads the relaxation sweeps may keep busy.
#pragma once

// The CPUs in this process's affinity mask, at least 1. taskset and cgroup cpusets narrow the
// mask, so they are how a run is kept to fewer CPUs.
int UsableCpus();
