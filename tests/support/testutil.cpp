/*
 * Gives tests scratch directories, child processes with captured output, whole-file reads and
 * writes, image conversion and a restorable CPU set. Both ways of starting a child take the same
 * path: create unlinked temporary files, fork, redirect the child's descriptors to them, wait for
 * it to end, and only then read the files back. Setup calls that fail throw std::runtime_error,
 * while removing a directory tree ignores errors.
 */
#include "tests/support/testutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "imagelib/rif.h"
#include "imagelib/sif.h"

namespace {

// Depth first, since rmdir takes only empty directories. lstat looks at a symbolic link itself, so
// a link to a directory is unlinked and its target is left alone.
void RemoveTree(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);  // a test may have made it read-only
    for (const std::string &name : ListDir(path)) RemoveTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// The child's writes move the file offset that it shares with the parent through fork and dup2, so
// reading must first go back to the start.
std::string Slurp(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// A file, unlike a pipe, holds any amount of output without a reader, which lets the parent wait
// before it reads. As the name is unlinked at once, the storage goes away when the last descriptor
// closes.
int AnonymousFile() {
  char name[] = "/tmp/slicelap-out-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  unlink(name);
  return fd;
}

}  // namespace

TempDir::TempDir() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/slicelap-XXXXXX";
  // mkdtemp overwrites the X characters in place, so it needs a writable, terminated copy of the
  // pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() { RemoveTree(path_); }

std::string BinPath(const std::string &program) {
  return std::string(SLICELAP_BIN_DIR) + "/" + program;
}

RunResult Run(const std::vector<std::string> &argv, const std::string &cwd) {
  int out = AnonymousFile();
  int err = AnonymousFile();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The working directory changes before execv, so a relative argv[0] is looked up from `cwd`. A
    // failed chdir shows as status 126 and a failed execv as 127, which look the same as a program
    // exiting with those values.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {}
  RunResult result;
  // A child killed by signal 11 gives 128 + 11 = 139.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = Slurp(out);
  result.err = Slurp(err);
  close(out);
  close(err);
  return result;
}

RunResult RunProgram(const std::string &program, const std::vector<std::string> &operands,
                     const std::string &cwd) {
  std::vector<std::string> argv{BinPath(program)};
  argv.insert(argv.end(), operands.begin(), operands.end());
  return Run(argv, cwd);
}

std::string StdoutOfChild(const std::function<void()> &body) {
  int out = AnonymousFile();
  // Text still buffered here would be copied into the child by fork, and the child's own flush
  // would then put it into the captured output.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out, 1);
    body();
    // _exit does not flush stdio, so the flush has to be explicit. _exit also keeps the child from
    // running the test process's exit handlers and static destructors.
    std::fflush(nullptr);
    _exit(0);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {}
  std::string text = Slurp(out);
  close(out);
  // Checked after the descriptor is closed, so throwing does not leak it; the text read so far is
  // dropped.
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
    throw std::runtime_error("child did not end normally");
  return text;
}

std::vector<std::uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string ReadText(const std::string &path) {
  std::vector<std::uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string &path, const std::string &text) {
  WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

bool FileExists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void MakeDir(const std::string &path) {
  if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path);
}

// A directory that cannot be opened gives an empty list, the same as an empty one; RemoveTree
// relies on this not throwing. readdir returns names in no fixed order, hence the sort.
std::vector<std::string> ListDir(const std::string &path) {
  std::vector<std::string> names;
  DIR *dir = opendir(path.c_str());
  if (!dir) return names;
  while (struct dirent *entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void WriteImage(const std::string &path, const Image &image) {
  std::vector<std::uint16_t> samples = image.samples;  // the writer takes non-const rows
  // Each pointer marks a row start in the one contiguous copy: with width 4, row 2 begins at
  // sample 8. The copy must outlive the call below.
  std::vector<std::uint16_t *> rows(static_cast<size_t>(image.height));
  for (int y = 0; y < image.height; ++y)
    rows[y] = samples.data() + static_cast<size_t>(y) * image.width;
  StoreImageFile(path.c_str(), image.width, image.height, image.bps, rows.data(), nullptr);
}

Image ReadImage(const std::string &path) {
  Image image;
  SampleRows rows = nullptr;
  ReadImageFile(path.c_str(), &image.width, &image.height, &image.bps, &rows, nullptr);
  image.samples.resize(static_cast<size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y) {
    std::copy(rows[y], rows[y] + image.width,
              image.samples.begin() + static_cast<size_t>(y) * image.width);
    // The rows and the array that holds them are separate blocks and belong to the caller after
    // reading, so each row is freed once copied and the array last.
    std::free(rows[y]);
  }
  std::free(rows);
  return image;
}

Image MakeImage(int width, int height, int bps, const std::function<int(int, int)> &sample) {
  Image image;
  image.width = width;
  image.height = height;
  image.bps = bps;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.samples.push_back(static_cast<std::uint16_t>(sample(x, y)));
  return image;
}

void AllowFailedAllocations() {
  static const std::string kAllow = "allocator_may_return_null=1:max_allocation_size_mb=8192";
  const char *options = std::getenv("ASAN_OPTIONS");
  std::string value = options ? options : "";
  // Makes repeated calls harmless: the options are added once. The change is to this process's
  // environment, which programs started later inherit.
  if (value.find(kAllow) != std::string::npos) return;
  setenv("ASAN_OPTIONS", (value.empty() ? kAllow : value + ":" + kAllow).c_str(), 1);
}

std::string WithoutSanitizerWarnings(const std::string &err) {
  std::string kept;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    // One past the newline, so a kept line keeps its own; a last line without one runs to the end
    // of the text.
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(start, end - start);
    if (line.find("WARNING: AddressSanitizer failed to allocate") == std::string::npos)
      kept += line;
    start = end;
  }
  return kept;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // Skips the newline, so "a\n" gives one line and "a\n\nb" gives "a", "" and "b". After an
    // unterminated last line this passes the end and stops the loop.
    start = end + 1;
  }
  return lines;
}

bool EndsWith(const std::string &text, const std::string &tail) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // the tail.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

KeepCpuAffinity::KeepCpuAffinity() { ok_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0; }

KeepCpuAffinity::~KeepCpuAffinity() {
  if (ok_) sched_setaffinity(0, sizeof saved_, &saved_);
}

// Chooses from the saved set and not the current one, so a call for 1 CPU can be followed by a
// call for 4. With CPUs 2, 3, 6 and 7 saved, a count of 2 selects 2 and 3. If too few are saved,
// the thread's set stays as it was.
bool KeepCpuAffinity::Narrow(int count) const {
  if (!ok_) return false;
  cpu_set_t fewer;
  CPU_ZERO(&fewer);
  int kept = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && kept < count; ++cpu)
    if (CPU_ISSET(cpu, &saved_)) {
      CPU_SET(cpu, &fewer);
      ++kept;
    }
  return kept == count && sched_setaffinity(0, sizeof fewer, &fewer) == 0;
}
