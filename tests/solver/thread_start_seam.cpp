/*
 * Puts a pthread_create ahead of the next definition in lookup order, which dlsym finds once. Each
 * start uses up one unit of a shared allowance; at zero the call returns EAGAIN and creates
 * nothing. The guard's constructor sets that allowance and its destructor lifts it, so two guards
 * must not overlap.
 */
#include "tests/solver/thread_start_seam.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> g_starts_left{-1};  // -1: no limit
std::atomic<int> g_refused{0};

using CreateThread = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

}  // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                              void *(*start)(void *), void *argument) noexcept {
  static const CreateThread next =
      reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
  // Only the thread under test starts threads while a limit is set: a team's helpers start none.
  const int left = g_starts_left.load();
  if (left == 0) {
    g_refused.fetch_add(1);
    return EAGAIN;
  }
  if (left > 0) g_starts_left.store(left - 1);
  return next(thread, attributes, start, argument);
}

FailThreadStartsAfter::FailThreadStartsAfter(int starts) {
  // Cleared before the limit is set, so no refusal under the new limit is wiped.
  g_refused.store(0);
  g_starts_left.store(starts);
}

FailThreadStartsAfter::~FailThreadStartsAfter() { g_starts_left.store(-1); }

int FailThreadStartsAfter::refused() const { return g_refused.load(); }
