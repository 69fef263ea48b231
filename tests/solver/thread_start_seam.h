// Thread starts that fail on demand, for the tests of a team that cannot start all its threads.
// The test binary that links thread_start_seam.cpp has its own pthread_create in front of the C
// library's (or a sanitizer's): std::thread takes its ordinary path and meets the failure that a
// process at its thread limit meets, EAGAIN, which it throws as std::system_error.
#pragma once

// While one is alive, the next `starts` thread starts succeed and every later one fails.
class FailThreadStartsAfter {
 public:
  explicit FailThreadStartsAfter(int starts);
  ~FailThreadStartsAfter();
  FailThreadStartsAfter(const FailThreadStartsAfter &) = delete;
  FailThreadStartsAfter &operator=(const FailThreadStartsAfter &) = delete;
  // Thread starts refused since it was made.
  int refused() const;
};
