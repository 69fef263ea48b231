// libFuzzer entry: runs FuzzOne in-process, hundreds to thousands of inputs per second, although
// the library ends the process with exit(1) on every input it rejects. (A process per input costs
// about 10 ms of fork alone on the machines we fuzz on.)
//
// Linked with
// -Wl,--wrap=exit,--wrap=malloc,--wrap=fopen,--wrap=fclose,--wrap=opendir,--wrap=closedir. While an
// input runs, exit() jumps back here instead of ending the process, and the harness gives back what
// the library had left to process exit:
// - the streams and directories it still holds open, closed at once;
// - the blocks its malloc calls handed out during the input, freed one input later if still live.
//   The delay is for the library's own file-scope state: the slice list keeps its directory prefix
//   in a block that it frees at its next call, so a block that the next input freed or still uses
//   is left alone.
// The harness keeps its own objects in static storage, so the jump leaves none of them behind.
// Across inputs the library keeps only its own file-scope state, as in a 3D program that reads
// slice after slice. Leaks of successful reads are checked by the harness's heap count and, per
// process, by LeakSanitizer when the corpus is replayed (replay_main.cpp).
//
// While an input runs, malloc also refuses blocks above kLargestBlock, as on a machine with little
// memory: a small input that claims a huge image then ends with the reader's allocation message at
// once, instead of spending the time on the sanitizer's bookkeeping for gigabytes it never touches.
#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/allocator_interface.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fuzz/harness.h"

extern "C" {
[[noreturn]] void __real_exit(int status);
void *__real_malloc(size_t size);
FILE *__real_fopen(const char *path, const char *mode);
int __real_fclose(FILE *stream);
DIR *__real_opendir(const char *name);
int __real_closedir(DIR *dir);
}

namespace {

constexpr size_t kLargestBlock = size_t{16} << 20;

// Set while an input runs: exit jumps back to `landing`, and streams, directories and blocks are
// noted.
bool armed = false;
std::jmp_buf landing;

// Blocks handed out during the current input, and those left over from the one before. Fixed
// arrays: nothing here may allocate while it keeps count of allocations.
constexpr size_t kLogCapacity = size_t{1} << 21;
const void *current_log[kLogCapacity];
size_t current_count = 0;
const void *previous_log[kLogCapacity];
size_t previous_count = 0;

constexpr int kMaxOpen = 256;
FILE *open_files[kMaxOpen];
int open_file_count = 0;
DIR *open_dirs[kMaxOpen];
int open_dir_count = 0;

std::string scratch;
int home = -1;  // the fuzzer's own directory, where its corpus paths are relative to

void RecordAllocation(const void *block) {
  if (!armed || block == nullptr) return;
  // Beyond the log's capacity a block is left allocated rather than guessed at.
  if (current_count < kLogCapacity) current_log[current_count++] = block;
}

template <typename T>
void Remember(T *item, T **list, int *count) {
  if (!armed || item == nullptr) return;
  REQUIRE(*count < kMaxOpen);
  list[(*count)++] = item;
}

template <typename T>
void Forget(T *item, T **list, int *count) {
  for (int i = 0; i < *count; ++i) {
    if (list[i] == item) {
      list[i] = list[--*count];
      return;
    }
  }
}

// Reduces the current log to the blocks still allocated, each once (a freed address may come back),
// in address order.
void KeepLiveBlocks() {
  std::sort(current_log, current_log + current_count);
  const void **end = std::unique(current_log, current_log + current_count);
  size_t live = 0;
  for (const void **p = current_log; p != end; ++p) {
    if (__sanitizer_get_ownership(*p)) current_log[live++] = *p;
  }
  current_count = live;
}

// Frees what the previous input left and nobody has freed or taken over since, then makes the
// current input's leftovers the next ones to look at.
void SettleLeftovers() {
  KeepLiveBlocks();
  for (size_t i = 0; i < previous_count; ++i) {
    const void *block = previous_log[i];
    if (__sanitizer_get_ownership(block) &&
        !std::binary_search(current_log, current_log + current_count, block))
      std::free(const_cast<void *>(block));
  }
  std::copy(current_log, current_log + current_count, previous_log);
  previous_count = current_count;
  current_count = 0;
}

void CloseWhatIsOpen() {
  while (open_file_count > 0) __real_fclose(open_files[--open_file_count]);
  while (open_dir_count > 0) __real_closedir(open_dirs[--open_dir_count]);
}

}  // namespace

extern "C" {

[[noreturn]] void __wrap_exit(int status) {
  if (armed) {
    armed = false;
    std::longjmp(landing, 1);
  }
  __real_exit(status);
}

void *__wrap_malloc(size_t size) {
  if (armed && size > kLargestBlock) return nullptr;
  void *block = __real_malloc(size);
  RecordAllocation(block);
  return block;
}

FILE *__wrap_fopen(const char *path, const char *mode) {
  FILE *stream = __real_fopen(path, mode);
  Remember(stream, open_files, &open_file_count);
  return stream;
}

int __wrap_fclose(FILE *stream) {
  Forget(stream, open_files, &open_file_count);
  return __real_fclose(stream);
}

DIR *__wrap_opendir(const char *name) {
  DIR *dir = __real_opendir(name);
  Remember(dir, open_dirs, &open_dir_count);
  return dir;
}

int __wrap_closedir(DIR *dir) {
  Forget(dir, open_dirs, &open_dir_count);
  return __real_closedir(dir);
}

int LLVMFuzzerInitialize(int *, char ***) {
  home = open(".", O_RDONLY | O_DIRECTORY);
  REQUIRE(home >= 0);
  scratch = harness::EnterScratchDirectory("fuzz-in-process");
  REQUIRE(fchdir(home) == 0);
  std::atexit([] { harness::RemoveTree(scratch); });
  return 0;
}

int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
  REQUIRE(chdir(scratch.c_str()) == 0);
  FILE *input = __real_fopen("input", "wb");
  REQUIRE(input != nullptr);
  REQUIRE(std::fwrite(data, 1, size, input) == size);
  REQUIRE(__real_fclose(input) == 0);

  open_file_count = open_dir_count = 0;
  if (setjmp(landing) == 0) {
    armed = true;
    FuzzOne("input");
    armed = false;
    // Ran to its end: every call closes what it opened.
    REQUIRE(open_file_count == 0 && open_dir_count == 0);
  } else {
    CloseWhatIsOpen();
  }
  SettleLeftovers();
  harness::RemoveTree("s");
  REQUIRE(fchdir(home) == 0);
  return 0;
}

}  // extern "C"
