// Relaxation sweeps on several threads, every stored bit the same as on one.
//
// A sweep is a sequence of stages over planes (a red-black sweep two, one per colour; a
// lexicographic sweep one), and the stage s on plane q reads only planes q - reach to q + reach
// and writes only plane q. The planes are slices or groups of image rows with a reach of 1, or,
// for lexicographic sweeps as chains (sweep_chains.h), groups of rows with a reach of the planes
// of a slice. The serial order gives every update exactly these values:
//   (a) the planes after q as stage s - 1 left them, and those before q as stage s - 1 left
//       them too (a red-black stage never reads its own colour in another plane) or, in a
//       lexicographic stage, as stage s itself left them;
//   (b) plane q as the earlier cells of stage s on q left it.
// The schedule below runs stage s on plane q only after stage s - 1 has finished planes up to
// q + reach and stage s has finished plane q - 1, and runs each stage's planes in order on one
// thread, so (a) and (b) hold when the update runs. Nothing later has touched those planes
// either: a later stage s' > s on a plane from q - reach to q + reach waits, by the same rule
// applied s' - s times, for stage s on plane q. So each update reads what it reads in the serial
// order, and the field ends the same to the bit, whatever the number of threads and however the
// operating system schedules them.
//
// Rounds: the stages are dealt out in rounds of consecutive runs, `chunk` stages per thread at
// most, thread k taking the k-th run of each round and the last thread handing on to thread 0 of
// the next round. A thread runs its run of stages as a fused wavefront (sweep_rows.h), so with
// one thread this is the serial fused sweep itself. The first stage of a run waits before plane p
// until the thread before it has finished plane p + reach with the stage just before; each
// thread publishes how far its last stage has got. The threads thus follow one another through
// the volume at least reach + 1 planes apart, each holding its own few planes in its cache.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>

#include "solver/sweep_rows.h"

namespace sweep {

// How far one thread's last stage has got, counted over its rounds: round r with n planes done
// is r * planes + n. Written by its thread, read by the next one. On a cache line of its own, so
// that publishing does not disturb the line another thread reads.
struct alignas(64) Progress {
  std::atomic<std::int64_t> done{0};
  std::atomic<int> sleepers{0};
  std::mutex lock;
  std::condition_variable woken;
};

// A plane of a stage takes tens of microseconds, so a thread that waits longer than this for its
// predecessor is most likely waiting for a thread that lost its CPU to other work. It then sleeps,
// handing its own CPU back, instead of spinning on against the thread it waits for.
constexpr std::chrono::microseconds kSpinBeforeSleep{50};

inline void Publish(Progress &p, std::int64_t done) {
  // Sequentially consistent store and load: either the waiter sees the new count, or this sees
  // the waiter and wakes it (see WaitFor).
  p.done.store(done);
  if (p.sleepers.load() != 0) {
    // Taking the lock orders the wake after a waiter's last test of the count.
    { std::lock_guard<std::mutex> hold(p.lock); }
    p.woken.notify_all();
  }
}

inline void WaitFor(Progress &p, std::int64_t done) {
  if (p.done.load(std::memory_order_acquire) >= done) return;
  const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  do {
    for (int i = 0; i < 16; ++i) {
#if defined(__SSE2__)
      _mm_pause();
#endif
      if (p.done.load(std::memory_order_acquire) >= done) return;
    }
  } while (std::chrono::steady_clock::now() < until);
  std::unique_lock<std::mutex> hold(p.lock);
  p.sleepers.fetch_add(1);
  p.woken.wait(hold, [&] { return p.done.load() >= done; });
  p.sleepers.fetch_sub(1);
}

// The threads and the stages per thread and round for `planes` planes (for a wavefront of lag
// above 1, strides of lag planes). Each thread keeps at least two planes between itself and the
// next, so more than planes / 2 threads would only wait.
// `depth` sweeps per pass is what one thread's cache holds; on a team the runs are also kept to
// a quarter of the volume per round (threads * chunk planes), so that the first thread of a round
// seldom catches up with the last thread of the round before when one of them is held up
// (measured on 8 threads at 192^3 and 256^3: 10-20 % faster than runs up to the whole volume).
struct Team {
  int threads;
  int chunk;
};

inline Team PlanTeam(bool red_black, int planes, int threads, std::uint32_t depth) {
  const int per_sweep = red_black ? 2 : 1;
  int chunk = static_cast<int>(std::max<std::uint32_t>(depth, 1)) * per_sweep;
  const int most = std::max(1, planes / 2);
  const int n = std::max(1, std::min(threads, most));
  if (n > 1) chunk = std::max(1, std::min(chunk, planes / (4 * n)));
  return {n, chunk};
}

// Thread k of n: its run of stages in every round, as one fused wavefront per round.
// step(k, first, t, j0, j1) runs the stages first + j0 to first + j1 of step t, stage first + j
// on plane t - lag * j.
template <class Step>
inline void RunShare(int k, int n, int planes, int reach, int lag, std::int64_t stages, int chunk,
                     Progress *progress, Step &step) {
  // Rounds of at most n * chunk stages, their sizes apart by one at most (the longer first), so
  // that no round is left with a few stages that keep few chains or threads busy.
  const std::int64_t most = static_cast<std::int64_t>(n) * chunk;
  const std::int64_t rounds = (stages + most - 1) / most;
  const std::int64_t even = stages / rounds, longer = stages % rounds;
  auto size_of = [&](std::int64_t r) { return even + (r < longer); };
  // A round with fewer stages than threads goes to the first threads, and so do all after it.
  auto active_in = [&](std::int64_t r) { return std::min<std::int64_t>(n, size_of(r)); };
  for (std::int64_t r = 0; r < rounds; ++r) {
    const std::int64_t base = r * even + std::min(r, longer);
    const std::int64_t size = size_of(r), active = active_in(r);
    if (k >= active) return;
    const std::int64_t first = base + k * size / active;
    const int run = static_cast<int>(base + (k + 1) * size / active - first);
    // Who runs stage first - 1, and in which round.
    Progress *before = nullptr;
    std::int64_t before_round = 0;
    if (n > 1 && (k > 0 || r > 0)) {
      before = &progress[k > 0 ? k - 1 : active_in(r - 1) - 1];
      before_round = k > 0 ? r : r - 1;
    }
    Progress *mine = n > 1 ? &progress[k] : nullptr;
    RunWavefront(
        planes, run, lag, [&](std::int64_t t, int j0, int j1) { step(k, first, t, j0, j1); },
        [&](std::int64_t t) {
          if (before && t < planes)
            WaitFor(*before, before_round * planes + std::min<std::int64_t>(t + reach + 1, planes));
        },
        [&](std::int64_t t) {
          // plane the last stage has just finished
          const std::int64_t done = t - static_cast<std::int64_t>(lag) * (run - 1);
          if (mine && done >= 0) Publish(*mine, r * planes + done + 1);
        });
  }
}

// Every signal but those a thread raises on itself by a fault, which cannot wait.
inline void AsynchronousSignals(sigset_t *set) {
  sigfillset(set);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(set, s);
}

// `stages` stages over `planes` planes on the team (the calling thread included), each thread's
// runs as wavefronts of the given lag, where a stage on plane p reads planes p - reach to
// p + reach; step as for RunShare.
template <class Step>
inline void RunStages(int planes, int reach, int lag, std::int64_t stages, Team team, Step &&step) {
  if (stages == 0 || planes < 1) return;
  if (team.threads == 1) {
    RunShare(0, 1, planes, reach, lag, stages, team.chunk, nullptr, step);
    return;
  }
  std::vector<Progress> progress(team.threads);
  // The helpers learn how many threads run only when all are started: one that cannot be
  // started leaves a smaller team, not a stage nobody runs.
  std::mutex gate;
  std::condition_variable opened;
  int running = 0;
  auto helper = [&](int k) {
    int n;
    {
      std::unique_lock<std::mutex> hold(gate);
      opened.wait(hold, [&] { return running != 0; });
      n = running;
    }
    if (k < n) RunShare(k, n, planes, reach, lag, stages, team.chunk, progress.data(), step);
  };
  std::vector<std::thread> helpers;
  int started = 1;
  // Helpers start with signals blocked: the store holds them back on its own thread only.
  sigset_t all, saved;
  AsynchronousSignals(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved);
  try {
    helpers.reserve(team.threads - 1);
    for (int k = 1; k < team.threads; ++k) {
      helpers.emplace_back(helper, k);
      ++started;
    }
  } catch (...) {}
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  {
    std::lock_guard<std::mutex> hold(gate);
    running = started;
  }
  opened.notify_all();
  RunShare(0, started, planes, reach, lag, stages, team.chunk, progress.data(), step);
  for (std::thread &t : helpers) t.join();
}

// `count` sweeps of a stage per plane and colour (red-black) or per plane (lexicographic), in
// lag-1 wavefronts band by band: plane(colour, p, b) runs one stage on band b of plane p.
template <bool RedBlack, class Plane>
inline void RunSweeps(int planes, int bands, std::uint32_t count, std::uint32_t depth, int threads,
                      Plane &&plane) {
  const std::int64_t stages = static_cast<std::int64_t>(count) * (RedBlack ? 2 : 1);
  RunStages(planes, 1, 1, stages, PlanTeam(RedBlack, planes, threads, depth),
            [&](int, std::int64_t first, std::int64_t t, int j0, int j1) {
              auto stage = [&](int j, int p, int b) {
                plane(RedBlack ? static_cast<int>((first + j) & 1) : 0, p, b);
              };
              StepBandByBand(t, j0, j1, bands, stage);
            });
}

}  // namespace sweep
