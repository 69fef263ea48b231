// Helpers shared by the tests: temporary directories, running the built programs, files and images.
#pragma once

#include <sched.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int status;       // exit status, or 128 + signal number
  std::string out;  // everything written on standard output
  std::string err;  // everything written on standard error
};

// Full path of a built program, e.g. BinPath("lpx_2d_x_rb64").
std::string BinPath(const std::string &program);

// Runs argv (argv[0] a path) without a shell, stdin from /dev/null, and collects its output.
// A non-empty `cwd` is the working directory of the child.
RunResult Run(const std::vector<std::string> &argv, const std::string &cwd = "");

// Runs the built program `program` with the operands given.
RunResult RunProgram(const std::string &program, const std::vector<std::string> &operands,
                     const std::string &cwd = "");

// Runs `body` in a child process and returns what it wrote on standard output. Module state that
// a call changes (a running sum, a cursor) is the child's, so every call starts from the state
// the test process has.
std::string StdoutOfChild(const std::function<void()> &body);

std::vector<std::uint8_t> ReadBytes(const std::string &path);
void WriteBytes(const std::string &path, const std::vector<std::uint8_t> &bytes);
std::string ReadText(const std::string &path);
void WriteText(const std::string &path, const std::string &text);
bool FileExists(const std::string &path);
void MakeDir(const std::string &path);
// The entries of a directory other than . and .., in byte-wise order.
std::vector<std::string> ListDir(const std::string &path);

// An image held as plain samples, row-major: sample (x, y) at index y * width + x.
struct Image {
  int width = 0;
  int height = 0;
  int bps = 0;
  std::vector<std::uint16_t> samples;
  std::uint16_t at(int x, int y) const { return samples[static_cast<size_t>(y) * width + x]; }
  bool operator==(const Image &o) const {
    return width == o.width && height == o.height && bps == o.bps && samples == o.samples;
  }
};

// An image whose sample (x, y) is sample(x, y).
Image MakeImage(int width, int height, int bps, const std::function<int(int, int)> &sample);

// Writes an image with the suite's own writer, reads one with the suite's own reader.
void WriteImage(const std::string &path, const Image &image);
Image ReadImage(const std::string &path);

// Lets the programs run by a test see a refused allocation as a null result, also under the address
// sanitizer (which otherwise aborts on an impossible request), with blocks above 8 GiB refused as
// on a smaller machine. Keeps whatever options the environment already sets.
void AllowFailedAllocations();

// Standard error without the sanitizer's own "failed to allocate" warning lines, which come before
// the program's message in the sanitizer configuration and are not the program's.
std::string WithoutSanitizerWarnings(const std::string &err);

// True when two doubles hold the same bits, as exact results must: 0.0 and -0.0 differ, a NaN
// equals itself.
bool SameBits(double a, double b);

// The lines of a text, without their newlines.
std::vector<std::string> Lines(const std::string &text);
bool EndsWith(const std::string &text, const std::string &tail);

// Keeps the calling thread's CPU set and puts it back when it goes out of scope; threads and
// programs started in between inherit whatever set the test gives the thread meanwhile.
class KeepCpuAffinity {
 public:
  KeepCpuAffinity();
  ~KeepCpuAffinity();
  KeepCpuAffinity(const KeepCpuAffinity &) = delete;
  KeepCpuAffinity &operator=(const KeepCpuAffinity &) = delete;
  bool ok() const { return ok_; }
  const cpu_set_t &saved() const { return saved_; }
  // The first `count` CPUs of the saved set; false if it has fewer.
  bool Narrow(int count) const;

 private:
  cpu_set_t saved_;
  bool ok_;
};
