// A stack is one store. Whatever fails or ends a 3D run before its commit, every old slice is byte
// for byte as it was and no temporary is left; a signal during the commit waits until every slice
// has its new file. Every output is checked before the work, with the tests its store will meet:
// an empty operand, a directory that holds anything but the stack it receives, a directory another
// run holds, a name that a rename could not replace. The programs are stopped at a chosen call of
// their writer by a preloaded test library (stop_at_call.cpp), not by timing.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/faults/faults_fixture.h"

namespace {

constexpr char kForever[] = "4294967295";

// Sets an environment variable for the programs started in its lifetime, then puts back what was
// there.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const std::string &value) : name_(name) {
    const char *old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char *name_;
  bool had_;
  std::string old_;
};

// No core file from a signal that dumps one (SIGQUIT), for the programs started in its lifetime.
class NoCoreFiles {
 public:
  NoCoreFiles() {
    getrlimit(RLIMIT_CORE, &saved_);
    const struct rlimit none = {0, saved_.rlim_max};
    setrlimit(RLIMIT_CORE, &none);
  }
  ~NoCoreFiles() { setrlimit(RLIMIT_CORE, &saved_); }

 private:
  struct rlimit saved_;
};

std::string Options(const char *name) {
  const char *value = std::getenv(name);
  return value && *value ? std::string(value) + ":" : std::string();
}

// Where a store is stopped: SLICELAP_STOP_AT of stop_at_call.cpp.
std::string Signal(const char *function, int call, int number) {
  return std::string(function) + ":" + std::to_string(call) + ":signal:" + std::to_string(number);
}
std::string Failure(const char *function, int call, int number) {
  return std::string(function) + ":" + std::to_string(call) + ":fail:" + std::to_string(number);
}

struct StackCase {
  const char *name;
  const char *program;
  std::vector<std::string> operands;
  const char *middle;  // the path of slice 2 of the four the run stores
  bool prints_before_store = false;
};
// Listed by name rather than as raw bytes.
void PrintTo(const StackCase &c, std::ostream *os) { *os << c.name; }

// Every 3D program that stores, over an existing stack of the same names (its own input where it
// may) and into an empty directory. zom_3d resamples to another size, so that no new slice has
// the bytes of the old one.
const StackCase kStacks[] = {
    {"Lpx3dInPlace", "lpx_3d_z_rb64", {"{T}/masks", "{T}/pots", "2", "{T}/pots"}, "{T}/pots/2.tif"},
    {"Lpx3dFresh", "lpx_3d_z_rb64", {"{T}/masks", "{T}/pots", "2", "{T}/out"}, "{T}/out/2.tif"},
    {"Rmp3dOverAStack", "rmp_3d_z", {"64", "64", "4", "16", "{T}/pots"}, "{T}/pots/2.tif"},
    {"Rmp3dFresh", "rmp_3d_z", {"64", "64", "4", "16", "{T}/out"}, "{T}/out/2.tif"},
    {"Zom3dInPlace", "zom_3d", {"{T}/pots", "80", "80", "4", "{T}/pots"}, "{T}/pots/2.tif"},
    {"Zom3dFresh", "zom_3d", {"{T}/pots", "80", "80", "4", "{T}/out"}, "{T}/out/2.tif"},
    {"Blk3dOverAStack", "blk_3d", {"{T}/masks", "1", "{T}/pots"}, "{T}/pots/2.tif"},
    {"Blk3dFresh", "blk_3d", {"{T}/masks", "1", "{T}/out"}, "{T}/out/2.tif"},
    {"Grm3dInPlace",
     "grm_3d_z",
     {"{T}/masks", "{T}/pots", "16", "{T}/pots"},
     "{T}/pots/2.tif",
     true},
    {"Grm3dFresh", "grm_3d_z", {"{T}/masks", "{T}/pots", "16", "{T}/out"}, "{T}/out/2.tif", true},
};

class StackFixture : public FaultsFixture {
 protected:
  void SetUp() override {
    FaultsFixture::SetUp();
    MakeDir(dir_ / "out");
  }

  // The run with the stop library preloaded and stopping at `stopAt`.
  RunResult RunStopped(const std::string &stopAt, const std::string &program,
                       const std::vector<std::string> &operands) {
    NoCoreFiles noCore;
    ScopedEnv preload("LD_PRELOAD", STOP_AT_CALL_LIBRARY);
    ScopedEnv stop("SLICELAP_STOP_AT", stopAt);
    // The sanitizer's runtime wants to come first; the stop library comes before it.
    ScopedEnv asan("ASAN_OPTIONS", Options("ASAN_OPTIONS") + "verify_asan_link_order=0");
    return RunExpanded(program, operands);
  }

  // The same run, without a stop, on a copy of the directory as `before` shows it.
  Snapshot UnstoppedRun(const Snapshot &before, const StackCase &c) {
    TempDir copy;
    for (const auto &entry : before) {
      if (EndsWith(entry.first, "/"))
        MakeDir(copy / entry.first);
      else
        WriteBytes(copy / entry.first, entry.second);
    }
    std::vector<std::string> operands;
    for (const std::string &operand : c.operands) operands.push_back(Expand(operand, copy.path()));
    const RunResult r = RunProgram(c.program, operands);
    EXPECT_EQ(r.status, 0) << r.err;
    return TakeSnapshot(copy.path());
  }
};

class StackStore : public StackFixture, public ::testing::WithParamInterface<StackCase> {};

// A full disk when slice 2 is synced: slices 0 and 1 are complete in their temporaries, and go
// with them.
TEST_P(StackStore, FailureAtAMiddleSliceLeavesEveryOldSlice) {
  const StackCase &c = GetParam();
  const Snapshot before = TakeSnapshot(dir_.path());
  const RunResult r = RunStopped(Failure("fsync", 3, ENOSPC), c.program, c.operands);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, T(c.middle) + " : file not stored.\n");
  EXPECT_EQ(Lines(r.out).size(), c.prints_before_store ? 1u : 0u) << r.out;
  EXPECT_TRUE(TakeSnapshot(dir_.path()) == before);
}

// The third rename of the commit fails: the two names before it get their old files back.
TEST_P(StackStore, FailureDuringTheCommitPutsTheOldSlicesBack) {
  const StackCase &c = GetParam();
  const Snapshot before = TakeSnapshot(dir_.path());
  const RunResult r = RunStopped(Failure("renameat2", 3, EIO), c.program, c.operands);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, T(c.middle) + " : file not stored.\n");
  EXPECT_TRUE(TakeSnapshot(dir_.path()) == before);
}

// A signal that comes during the renames waits for the last one: the stack is the whole new one,
// as a run without the signal leaves it, and then the signal ends the run.
TEST_P(StackStore, SignalDuringTheCommitWaitsForTheWholeNewStack) {
  const StackCase &c = GetParam();
  const Snapshot before = TakeSnapshot(dir_.path());
  const RunResult r = RunStopped(Signal("renameat2", 2, SIGTERM), c.program, c.operands);
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(r.err, "");
  const Snapshot after = TakeSnapshot(dir_.path());
  EXPECT_FALSE(after == before);
  EXPECT_TRUE(after == UnstoppedRun(before, c));
}

INSTANTIATE_TEST_SUITE_P(Programs, StackStore, ::testing::ValuesIn(kStacks),
                         [](const ::testing::TestParamInfo<StackCase> &info) {
                           return info.param.name;
                         });

class StackInterrupted : public StackFixture,
                         public ::testing::WithParamInterface<std::tuple<StackCase, int>> {};

// Ctrl-C or Ctrl-\ between slices 2 and 3: nothing new under any name, no temporary.
TEST_P(StackInterrupted, BetweenSlicesLeavesEveryOldSlice) {
  const StackCase &c = std::get<0>(GetParam());
  const int number = std::get<1>(GetParam());
  const Snapshot before = TakeSnapshot(dir_.path());
  const RunResult r = RunStopped(Signal("fsync", 3, number), c.program, c.operands);
  EXPECT_EQ(r.status, 128 + number) << r.err;
  EXPECT_TRUE(TakeSnapshot(dir_.path()) == before);
}

INSTANTIATE_TEST_SUITE_P(Programs, StackInterrupted,
                         ::testing::Combine(::testing::ValuesIn(kStacks),
                                            ::testing::Values(SIGINT, SIGQUIT)),
                         [](const ::testing::TestParamInfo<std::tuple<StackCase, int>> &info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == SIGINT ? "Sigint" : "Sigquit");
                         });

// A signal right after a temporary is made, before it is listed for removal, is held back until
// the listing: the trial temporary of the check (the first), a slice's (the third), a 2D store's.
TEST_F(StackFixture, SignalBetweenTemporaryAndItsListingRemovesIt) {
  struct {
    int call;
    const char *program;
    std::vector<std::string> operands;
  } const cases[] = {
      {1, "rmp_3d_z", {"64", "64", "4", "16", "{T}/out"}},
      {3, "rmp_3d_z", {"64", "64", "4", "16", "{T}/out"}},
      {1, "lpx_3d_z_rb64", {"{T}/masks", "{T}/pots", "2", "{T}/pots"}},
      {3, "lpx_3d_z_rb64", {"{T}/masks", "{T}/pots", "2", "{T}/pots"}},
      {1, "rmp_2d_x", {"64", "64", "16", "{T}/pot.tif"}},
      {2, "rmp_2d_x", {"64", "64", "16", "{T}/pot.tif"}},
  };
  const Snapshot before = TakeSnapshot(dir_.path());
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.program) + " at mkstemp " + std::to_string(c.call));
    const RunResult r = RunStopped(Signal("mkstemp", c.call, SIGTERM), c.program, c.operands);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_TRUE(TakeSnapshot(dir_.path()) == before);
  }
}

// The change statistics of a relaxation in place compare with the old slices as the run found
// them: a slice that is a symbolic link to another slice is read again as it was, not as the
// new slice that replaced its target. The result line is that of the same run over a copy.
TEST_F(StackFixture, ChangesInPlaceCountAgainstTheOldSlices) {
  for (const char *d : {"linked", "copied"}) {
    MakeDir(dir_ / d);
    for (const char *name : {"0.tif", "2.tif", "3.tif"})
      WriteBytes(dir_ / (std::string(d) + "/" + name),
                 ReadBytes(dir_ / (std::string("pots/") + name)));
  }
  ASSERT_EQ(symlink("0.tif", (dir_ / "linked/1.tif").c_str()), 0);
  WriteBytes(dir_ / "copied/1.tif", ReadBytes(dir_ / "pots/0.tif"));
  const RunResult linked =
      RunExpanded("lpx_3d_z_rb64", {"{T}/masks", "{T}/linked", "3", "{T}/linked"});
  const RunResult copied =
      RunExpanded("lpx_3d_z_rb64", {"{T}/masks", "{T}/copied", "3", "{T}/copied"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  ASSERT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(linked.out, copied.out);
  for (const char *name : {"0.tif", "1.tif", "2.tif", "3.tif"})
    EXPECT_TRUE(ReadBytes(dir_ / (std::string("linked/") + name)) ==
                ReadBytes(dir_ / (std::string("copied/") + name)))
        << name;
}

// Runs the program with standard output a pipe whose reading end is closed already, standard error
// into a file; returns the wait status.
int RunIntoClosedPipe(const std::vector<std::string> &argv, const std::string &err) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  close(fds[0]);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(fds[1], 1);
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(errFd, 2);
    signal(SIGPIPE, SIG_DFL);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {}
  return status;
}

// Standard output that nobody reads ends the run as it ends any program: status 141, no message.
// The stores come before the result line goes out, so the stack is whole and no temporary is left.
TEST_F(StackFixture, ClosedStandardOutputEndsTheRunAfterTheStore) {
  const std::vector<std::string> runs[] = {
      {"lpx_3d_z_rb64", "{T}/masks", "{T}/pots", "2", "{T}/out"},
      {"grm_3d_z", "{T}/masks", "{T}/pots", "8", "{T}/out"},
  };
  for (const std::vector<std::string> &run : runs) {
    SCOPED_TRACE(run[0]);
    TempDir out;
    std::vector<std::string> argv{BinPath(run[0])};
    for (size_t i = 1; i < run.size(); ++i) argv.push_back(T(run[i]));
    argv.back() = out.path();
    const int status = RunIntoClosedPipe(argv, dir_ / "err");
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    EXPECT_EQ(WithoutSanitizerWarnings(ReadText(dir_ / "err")), "");
    EXPECT_EQ(ListDir(out.path()), (std::vector<std::string>{"0.tif", "1.tif", "2.tif", "3.tif"}));
  }
}

}  // namespace
