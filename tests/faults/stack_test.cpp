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
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/faults/faults_fixture.h"

namespace {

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

std::string Failures(const char *function, int first, int last, int number) {
  return std::string(function) + ":" + std::to_string(first) + "-" + std::to_string(last) +
         ":fail:" + std::to_string(number);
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

// Removes everything under `path`, and `path` itself where asked.
void RemoveTree(const std::string &path, bool itself) {
  for (const std::string &name : ListDir(path)) {
    const std::string entry = path + "/" + name;
    struct stat st;
    if (lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      RemoveTree(entry, true);
    else
      unlink(entry.c_str());
  }
  if (itself) rmdir(path.c_str());
}

// The snapshot without the store's own hidden entries: what a listing of the suite takes.
Snapshot Visible(const Snapshot &snapshot) {
  Snapshot visible;
  for (const auto &entry : snapshot) {
    const std::string &path = entry.first;
    const std::size_t slash = path.rfind('/', path.size() - 2);
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.compare(0, 10, ".slicelap-") != 0) visible.insert(entry);
  }
  return visible;
}

// The store's hidden entries (temporaries, a commit record) anywhere in a snapshot.
int HiddenEntries(const Snapshot &snapshot) {
  return static_cast<int>(snapshot.size() - Visible(snapshot).size());
}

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

  // The directory that the case stores into.
  std::string OutputDirectory(const StackCase &c) const {
    const std::string middle = T(c.middle);
    return middle.substr(0, middle.rfind('/'));
  }

  // "slice : file not stored." for one of the four slices of the directory.
  static bool IsNotStoredLine(const std::string &err, const std::string &directory) {
    for (int k = 0; k < kSlices; ++k)
      if (err == directory + "/" + std::to_string(k) + ".tif : file not stored.\n") return true;
    return false;
  }

  // Puts the test directory back as `snapshot` shows it.
  void Restore(const Snapshot &snapshot) {
    RemoveTree(dir_.path(), false);
    for (const auto &entry : snapshot) {
      if (EndsWith(entry.first, "/"))
        MakeDir(dir_ / entry.first);
      else
        WriteBytes(dir_ / entry.first, entry.second);
    }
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

// A rename of the commit fails, at every rename there is: every name changed before it gets its
// old file back, the commit record goes, and the run ends naming a slice.
TEST_P(StackStore, FailureDuringTheCommitPutsTheOldSlicesBack) {
  const StackCase &c = GetParam();
  const Snapshot before = TakeSnapshot(dir_.path());
  for (int call = 1;; ++call) {
    SCOPED_TRACE("renameat2 " + std::to_string(call));
    ASSERT_LT(call, 40) << "the commit never ends";
    const RunResult r = RunStopped(Failure("renameat2", call, EIO), c.program, c.operands);
    if (r.status == 0) break;  // past the commit's last rename
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(IsNotStoredLine(r.err, OutputDirectory(c))) << r.err;
    EXPECT_TRUE(TakeSnapshot(dir_.path()) == before);
  }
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
    SCOPED_TRACE(std::string(c.program) + " at create " + std::to_string(c.call));
    const RunResult r = RunStopped(Signal("create", c.call, SIGTERM), c.program, c.operands);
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

// Starts argv (argv[0] a path) with standard output and standard error on the descriptors given,
// standard input from /dev/null and SIGPIPE at its default; returns the process.
pid_t Start(const std::vector<std::string> &argv, int out, int err) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int in = open("/dev/null", O_RDONLY);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  signal(SIGPIPE, SIG_DFL);
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// The wait status of a process that ends.
int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return status;
}

// The write end of a pipe whose reading end is closed already.
int ClosedPipe() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  close(fds[0]);
  return fds[1];
}

// The built program with the operands expanded.
std::vector<std::string> Command(const std::string &program,
                                 const std::vector<std::string> &operands, const std::string &dir) {
  std::vector<std::string> argv{BinPath(program)};
  for (const std::string &operand : operands) argv.push_back(Expand(operand, dir));
  return argv;
}

// Runs the program with standard output a pipe whose reading end is closed already, standard error
// into a file; returns the wait status.
int RunIntoClosedPipe(const std::vector<std::string> &argv, const std::string &err) {
  const int out = ClosedPipe();
  const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int status = WaitFor(Start(argv, out, errFd));
  close(out);
  close(errFd);
  return status;
}

// Standard output that nobody reads ends the run as it ends any program: status 141, no message.
// The result line goes out before the new stack takes its names, so nothing is stored and no
// temporary is left.
TEST_F(StackFixture, ClosedStandardOutputEndsTheRunBeforeTheCommit) {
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
    EXPECT_EQ(ListDir(out.path()), std::vector<std::string>{});
  }
}

// What a run of the suite reads from a stack directory: the amplitude statistics of the stack as
// its own mask, which takes any stack the programs store.
RunResult ReadAsSuite(const std::string &directory) {
  RunResult r = RunProgram("grm_3d_z", {directory, directory});
  r.err = WithoutSanitizerWarnings(r.err);
  return r;
}

bool SameRun(const RunResult &a, const RunResult &b) {
  return a.status == b.status && a.out == b.out && a.err == b.err;
}

// The old and the new stack as the case leaves them, and what the suite reads from each.
class StackStates : public StackStore {
 protected:
  void SetUp() override {
    StackStore::SetUp();
    const StackCase &c = GetParam();
    out_ = OutputDirectory(c);
    before_ = TakeSnapshot(dir_.path());
    oldRead_ = ReadAsSuite(out_);
    const RunResult done = RunExpanded(c.program, c.operands);
    ASSERT_EQ(done.status, 0) << done.err;
    after_ = TakeSnapshot(dir_.path());
    ASSERT_EQ(HiddenEntries(after_), 0);
    newRead_ = ReadAsSuite(out_);
    Restore(before_);
  }

  // A run of the suite reads the old stack or the whole new one, and leaves the directory as one
  // of them: an interrupted commit is finished (what else a killed run left goes with the next
  // store).
  void ExpectOneWholeStackForTheSuite() {
    const RunResult read = ReadAsSuite(out_);
    EXPECT_TRUE(SameRun(read, oldRead_) || SameRun(read, newRead_)) << read.out << read.err;
    const Snapshot settled = TakeSnapshot(dir_.path());
    EXPECT_TRUE(Visible(settled) == Visible(before_) || Visible(settled) == Visible(after_));
    EXPECT_FALSE(FileExists(out_ + "/.slicelap-commit-record"))
        << "an interrupted commit is finished";
  }

  std::string out_;
  Snapshot before_, after_;
  RunResult oldRead_, newRead_;
};

// kill -9 at every call of the store that changes the disk, the commit's included: a run of the
// suite then reads one whole stack (finishing an interrupted commit), and the next store leaves
// nothing of the killed run behind.
TEST_P(StackStates, KillAtEveryCallLeavesOneWholeStack) {
  const StackCase &c = GetParam();
  for (const char *function : {"create", "fsync", "renameat2", "unlinkat"}) {
    for (int call = 1;; ++call) {
      SCOPED_TRACE(std::string(function) + " " + std::to_string(call));
      ASSERT_LT(call, 40) << "the store never ends";
      Restore(before_);
      const RunResult r = RunStopped(Signal(function, call, SIGKILL), c.program, c.operands);
      if (r.status == 0) break;  // past the store's last such call
      EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
      ExpectOneWholeStackForTheSuite();
      const RunResult next = RunExpanded(c.program, c.operands);
      EXPECT_EQ(next.status, 0) << next.err;
      EXPECT_EQ(HiddenEntries(TakeSnapshot(dir_.path())), 0);
    }
  }
}

// A rename of the commit fails and so do the next one or two, which would put names back: the run
// ends with status 1 naming a slice, and no slice is lost. Where every name got its old file back
// the directory is as it was; where one could not, the commit record stays with every file, and
// the next run of the suite finishes the new stack.
TEST_P(StackStates, FailedUndoLosesNoSlice) {
  const StackCase &c = GetParam();
  for (int more : {1, 2}) {
    for (int call = 1;; ++call) {
      SCOPED_TRACE("renameat2 " + std::to_string(call) + " and " + std::to_string(more) + " more");
      ASSERT_LT(call, 40) << "the commit never ends";
      Restore(before_);
      const RunResult r =
          RunStopped(Failures("renameat2", call, call + more, EIO), c.program, c.operands);
      if (r.status == 0) break;
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(IsNotStoredLine(r.err, out_)) << r.err;
      const Snapshot left = TakeSnapshot(dir_.path());
      if (!FileExists(out_ + "/.slicelap-commit-record")) { EXPECT_TRUE(left == before_); }
      ExpectOneWholeStackForTheSuite();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, StackStates, ::testing::ValuesIn(kStacks),
                         [](const ::testing::TestParamInfo<StackCase> &info) {
                           return info.param.name;
                         });

// A result that standard output does not take fails the run before the new stack takes its names:
// status 1, the message, and every old slice as it was.
TEST_F(StackFixture, FullStandardOutputStoresNothing) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::vector<std::string> runs[] = {
      {"lpx_3d_z_rb64", "{T}/masks", "{T}/pots", "2", "{T}/pots"},
      {"grm_3d_z", "{T}/masks", "{T}/pots", "8", "{T}/pots"},
      {"lpx_2d_x_rb64", "{T}/mask.tif", "{T}/pot.tif", "2", "{T}/pot.tif"},
      {"grm_2d_x", "{T}/mask.tif", "{T}/pot.tif", "8", "{T}/pot.tif"},
  };
  const Snapshot before = TakeSnapshot(dir_.path());
  for (const std::vector<std::string> &run : runs) {
    SCOPED_TRACE(run[0]);
    const int full = open("/dev/full", O_WRONLY);
    const int err = open((dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::vector<std::string> operands(run.begin() + 1, run.end());
    const int status = WaitFor(Start(Command(run[0], operands, dir_.path()), full, err));
    close(full);
    close(err);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(WithoutSanitizerWarnings(ReadText(dir_ / "err")), "standard output not written.\n");
    unlink((dir_ / "err").c_str());
    EXPECT_TRUE(TakeSnapshot(dir_.path()) == before);
  }
}

// A failure reported on standard error that is a closed pipe: the pipe ends the run (status 141),
// and the temporaries go before it does.
TEST_F(StackFixture, FailureWithClosedStandardErrorLeavesNoTemporary) {
  NoCoreFiles noCore;
  ScopedEnv preload("LD_PRELOAD", STOP_AT_CALL_LIBRARY);
  ScopedEnv stop("SLICELAP_STOP_AT", Failure("fsync", 3, ENOSPC));
  ScopedEnv asan("ASAN_OPTIONS", Options("ASAN_OPTIONS") + "verify_asan_link_order=0");
  const Snapshot before = TakeSnapshot(dir_.path());
  const int out = open("/dev/null", O_WRONLY);
  const int err = ClosedPipe();
  const int status = WaitFor(Start(
      Command("lpx_3d_z_rb64", {"{T}/masks", "{T}/pots", "2", "{T}/pots"}, dir_.path()), out, err));
  close(out);
  close(err);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_TRUE(TakeSnapshot(dir_.path()) == before);
}

// The output directory moved away and another put under its name while the run works: the run
// stores into the directory it held, wherever it is now, and touches nothing under the name.
TEST_F(StackFixture, MovedOutputDirectoryGetsTheStack) {
  const StackCase &c = kStacks[1];  // lpx_3d into out
  const Snapshot expected = UnstoppedRun(TakeSnapshot(dir_.path()), c);
  pid_t pid;
  {
    ScopedEnv preload("LD_PRELOAD", STOP_AT_CALL_LIBRARY);
    ScopedEnv stop("SLICELAP_STOP_AT", Signal("fsync", 2, SIGSTOP));
    ScopedEnv asan("ASAN_OPTIONS", Options("ASAN_OPTIONS") + "verify_asan_link_order=0");
    const int null = open("/dev/null", O_WRONLY);
    pid = Start(Command(c.program, c.operands, dir_.path()), null, null);
    close(null);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  ASSERT_EQ(rename((dir_ / "out").c_str(), (dir_ / "moved").c_str()), 0);
  MakeDir(dir_ / "out");
  WriteBytes(dir_ / "out/0.tif", ReadBytes(dir_ / "pots/3.tif"));
  kill(pid, SIGCONT);
  status = WaitFor(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ListDir(dir_ / "out"), std::vector<std::string>{"0.tif"});
  EXPECT_TRUE(ReadBytes(dir_ / "out/0.tif") == ReadBytes(dir_ / "pots/3.tif"));
  for (const char *name : {"0.tif", "1.tif", "2.tif", "3.tif"})
    EXPECT_TRUE(ReadBytes(dir_ / (std::string("moved/") + name)) ==
                expected.at(std::string("out/") + name))
        << name;
  EXPECT_EQ(ListDir(dir_ / "moved").size(), 4u);
}

// The order that makes a power cut safe, as the calls of a store in place show it: every slice is
// synced before the commit record takes its name; the record's name is on disk before the first
// slice is renamed; the new names are on disk before the record goes; and the directory is synced
// once more after the old files go.
TEST_F(StackFixture, SyncsComeInTheOrderThatSurvivesAPowerCut) {
  const std::string trace = dir_ / "trace";
  {
    ScopedEnv preload("LD_PRELOAD", STOP_AT_CALL_LIBRARY);
    ScopedEnv record("SLICELAP_TRACE", trace);
    ScopedEnv asan("ASAN_OPTIONS", Options("ASAN_OPTIONS") + "verify_asan_link_order=0");
    const RunResult r = RunExpanded("lpx_3d_z_rb64", {"{T}/masks", "{T}/pots", "2", "{T}/pots"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::vector<std::string> calls = Lines(ReadText(trace));
  auto first = [&](const std::function<bool(const std::string &)> &is, std::size_t from = 0) {
    for (std::size_t i = from; i < calls.size(); ++i)
      if (is(calls[i])) return i;
    return calls.size();
  };
  auto last = [&](const std::function<bool(const std::string &)> &is) {
    std::size_t found = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (is(calls[i])) found = i;
    return found;
  };
  auto isSliceRename = [](const std::string &call) {
    return call.compare(0, 10, "renameat2 ") == 0 && call.find(".tif") != std::string::npos;
  };
  const std::size_t recordNamed = first([](const std::string &call) {
    return call.compare(0, 10, "renameat2 ") == 0 && EndsWith(call, " .slicelap-commit-record");
  });
  const std::size_t recordRemoved =
      first([](const std::string &call) { return call == "unlinkat .slicelap-commit-record"; });
  const std::size_t firstSliceRename = first(isSliceRename);
  const std::size_t lastSliceRename = last(isSliceRename);
  ASSERT_LT(recordNamed, calls.size());
  ASSERT_LT(recordRemoved, calls.size());
  ASSERT_LT(lastSliceRename, calls.size());
  int fileSyncs = 0;
  for (std::size_t i = 0; i < recordNamed; ++i) fileSyncs += calls[i] == "fsync file";
  EXPECT_EQ(fileSyncs, kSlices + 1) << "every slice, then the record itself";
  auto directorySynced = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      if (calls[i] == "fsync directory") return true;
    return false;
  };
  EXPECT_LT(recordNamed, firstSliceRename);
  EXPECT_TRUE(directorySynced(recordNamed, firstSliceRename));
  EXPECT_LT(lastSliceRename, recordRemoved);
  EXPECT_TRUE(directorySynced(lastSliceRename, recordRemoved));
  EXPECT_EQ(calls.back(), "fsync directory");
}

// A commit record that does not describe the directory (damaged, or naming files that are not
// there) is never acted on: the run that would finish it refuses, reader or writer, and every file
// stays as it was.
TEST_F(StackFixture, RecordThatDoesNotMatchIsLeftAlone) {
  const char *const records[] = {
      "not a record\n",
      "slicelap commit record 1\n1\n16 .slicelap-AAAAAA\n1 -\n12 34\n5 0.tif\nend\n",
      "slicelap commit record 1\n1\n16 .slicelap-AAAAAA\n1 -\n12 34\n7 ../x.tif\nend\n",
  };
  for (const char *record : records) {
    SCOPED_TRACE(record);
    WriteText(dir_ / "pots/.slicelap-commit-record", record);
    const Snapshot before = TakeSnapshot(dir_.path());
    const RunResult written =
        RunExpanded("lpx_3d_z_rb64", {"{T}/masks", "{T}/pots", "2", "{T}/pots"});
    EXPECT_EQ(written.status, 1);
    EXPECT_EQ(written.err, T("{T}/pots : directory not open.\n"));
    const RunResult read = RunExpanded("grm_3d_z", {"{T}/masks", "{T}/pots"});
    EXPECT_EQ(read.status, 1);
    EXPECT_EQ(read.err, T("{T}/pots : directory not open.\n"));
    EXPECT_TRUE(TakeSnapshot(dir_.path()) == before);
  }
}

}  // namespace
