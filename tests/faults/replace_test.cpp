// Stores replace files whole or not at all. A store that fails, or is ended by a signal, leaves the
// old file byte for byte as it was and no temporary behind, and a stack stopped at a later slice
// leaves every old slice; a temporary that an uncatchable kill leaves is no slice to a later
// listing; links are replaced, not written through; permission bits stay; and zom_3d in place
// gives what it gives into another directory.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "imagelib/sif.h"
#include "imagelib/store.h"
#include "tests/faults/faults_fixture.h"

namespace {

// Lowers the file-size limit of this process for the programs it starts, which inherit it: with
// SIGXFSZ ignored a write past the limit fails, otherwise the signal kills the writer at that
// write. No core file either way. Everything is restored on leaving the scope.
class FileSizeLimit {
 public:
  FileSizeLimit(rlim_t bytes, bool killed) {
    getrlimit(RLIMIT_FSIZE, &size_);
    getrlimit(RLIMIT_CORE, &core_);
    const struct rlimit size = {bytes, size_.rlim_max}, core = {0, core_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &size);
    setrlimit(RLIMIT_CORE, &core);
    signal_ = signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &size_);
    setrlimit(RLIMIT_CORE, &core_);
    signal(SIGXFSZ, signal_);
  }

 private:
  struct rlimit size_, core_;
  void (*signal_)(int);
};

// Below every image these programs store here, above every line they print.
constexpr rlim_t kLimit = 512;

struct StoreCase {
  const char *name;
  const char *program;
  std::vector<std::string> operands;
  const char *expected_err;
  bool prints_before_store = false;  // the amplitude programs print their maximum first
};
// Listed by name rather than as raw bytes.
void PrintTo(const StoreCase &c, std::ostream *os) { *os << c.name; }

// Each run replaces files that exist: the program's own input where it may (in place), else a file
// of the fixture.
const StoreCase kReplacing[] = {
    {"Lpx2dInPlace",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "{T}/pot.tif", "2", "{T}/pot.tif"},
     "{T}/pot.tif : file not stored.\n"},
    {"Zom2dInPlace",
     "zom_2d",
     {"{T}/pot.tif", "80", "80", "{T}/pot.tif"},
     "{T}/pot.tif : file not stored.\n"},
    {"Rmp2dOverAFile",
     "rmp_2d_x",
     {"2000", "2", "16", "{T}/pot.tif"},
     "{T}/pot.tif : file not stored.\n"},
    {"Blk2dOverAFile",
     "blk_2d",
     {"{T}/mask.tif", "1", "{T}/pot.tif"},
     "{T}/pot.tif : file not stored.\n"},
    {"Grm2dInPlace",
     "grm_2d_x",
     {"{T}/mask.tif", "{T}/pot.tif", "16", "{T}/pot.tif"},
     "{T}/pot.tif : file not stored.\n",
     true},
    {"Lpx3dInPlace",
     "lpx_3d_z_rb64",
     {"{T}/masks", "{T}/pots", "2", "{T}/pots"},
     "{T}/pots/0.tif : file not stored.\n"},
    {"Zom3dInPlace",
     "zom_3d",
     {"{T}/pots", "80", "80", "4", "{T}/pots"},
     "{T}/pots/0.tif : file not stored.\n"},
    {"Rmp3dOverAStack",
     "rmp_3d_x",
     {"2000", "2", "4", "16", "{T}/pots"},
     "{T}/pots/0.tif : file not stored.\n"},
    {"Blk3dOverAStack",
     "blk_3d",
     {"{T}/masks", "1", "{T}/pots"},
     "{T}/pots/0.tif : file not stored.\n"},
    {"Grm3dInPlace",
     "grm_3d_z",
     {"{T}/masks", "{T}/pots", "16", "{T}/pots"},
     "{T}/pots/0.tif : file not stored.\n",
     true},
};

class FailedStore : public FaultsFixture, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(FailedStore, LeavesEveryOldFileAsItWas) {
  const StoreCase &c = GetParam();
  const Snapshot before = TakeSnapshot(dir_.path());
  RunResult r;
  {
    FileSizeLimit limit(kLimit, false);
    r = RunExpanded(c.program, c.operands);
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, T(c.expected_err));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), c.prints_before_store ? 1 : 0) << r.out;
  // Byte for byte, and no temporary left.
  EXPECT_TRUE(TakeSnapshot(dir_.path()) == before);
}

INSTANTIATE_TEST_SUITE_P(Programs, FailedStore, ::testing::ValuesIn(kReplacing),
                         [](const ::testing::TestParamInfo<StoreCase> &info) {
                           return info.param.name;
                         });

// Without a limit, the same runs replace what they name (the limit above is what made them fail).
TEST_P(FailedStore, WithoutTheLimitReplaces) {
  const StoreCase &c = GetParam();
  const std::string replaced = T(c.expected_err).substr(0, T(c.expected_err).find(" : "));
  const std::vector<std::uint8_t> old = ReadBytes(replaced);
  RunResult r = RunExpanded(c.program, c.operands);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadBytes(replaced), old);
}

// In-place 3D runs whose slices 0 and 1 become small (no conducting cell: all 0) and whose slices
// 2 and 3 stay as large as they were: the file-size limit stops them at slice 2, over real old
// files. The stack is one store, so every old slice stays as it was.
struct MidwayCase {
  const char *name;
  const char *program;
  std::vector<std::string> operands;
  bool prints_before_store;
};
// Listed by name rather than as raw bytes.
void PrintTo(const MidwayCase &c, std::ostream *os) { *os << c.name; }

const MidwayCase kMidway[] = {
    {"Lpx3d", "lpx_3d_z_rb64", {"{T}/half", "{T}/pots", "0", "{T}/pots"}, false},
    {"Grm3d", "grm_3d_z", {"{T}/half", "{T}/pots", "16", "{T}/pots"}, true},
};

class StackStoppedMidway : public FaultsFixture, public ::testing::WithParamInterface<MidwayCase> {
 protected:
  RunResult RunLimited(bool killed) {
    FileSizeLimit limit(kLimit, killed);
    return RunExpanded(GetParam().program, GetParam().operands);
  }
};

TEST_P(StackStoppedMidway, FailedStoreLeavesEveryOldSlice) {
  const Snapshot before = TakeSnapshot(dir_.path());
  RunResult r = RunLimited(false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, T("{T}/pots/2.tif : file not stored.\n"));
  EXPECT_EQ(Lines(r.out).size(), GetParam().prints_before_store ? 1u : 0u) << r.out;
  EXPECT_TRUE(TakeSnapshot(dir_.path()) == before);
}

// The signal that kills the store at slice 2 removes every temporary first.
TEST_P(StackStoppedMidway, KilledStoreLeavesEveryOldSlice) {
  const Snapshot before = TakeSnapshot(dir_.path());
  RunResult r = RunLimited(true);
  EXPECT_EQ(r.status, 128 + SIGXFSZ);
  EXPECT_TRUE(TakeSnapshot(dir_.path()) == before);
}

// Without the limit, the same runs replace the stack (the limit is what stopped them).
TEST_P(StackStoppedMidway, WithoutTheLimitReplacesTheStack) {
  const Snapshot before = TakeSnapshot(dir_.path());
  RunResult r = RunExpanded(GetParam().program, GetParam().operands);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(TakeSnapshot(dir_.path()) == before);
}

INSTANTIATE_TEST_SUITE_P(Programs, StackStoppedMidway, ::testing::ValuesIn(kMidway),
                         [](const ::testing::TestParamInfo<MidwayCase> &info) {
                           return info.param.name;
                         });

// What an uncatchable kill may leave: a temporary cut short. Every later run passes over it.
TEST_F(FaultsFixture, LeftTemporaryIsNoSlice) {
  WriteBytes(dir_ / "pots/.slicelap-x7Yq0Z", ReadBytes(dir_ / "pot.tif"));
  WriteBytes(dir_ / "masks/.slicelap-AAAAAA", {'I', 'I', 42});
  MakeDir(dir_ / "out");
  RunResult r = RunExpanded("lpx_3d_z_rb64", {"{T}/masks", "{T}/pots", "2", "{T}/out"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = RunExpanded("grm_3d_z", {"{T}/masks", "{T}/pots", "8", "{T}/out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ListDir(dir_ / "out"), (std::vector<std::string>{"0.tif", "1.tif", "2.tif", "3.tif"}));
}

// The temporary's name: what the listing skips and nothing more. A user's own hidden file is a
// slice like any other.
TEST(StoreTemporaryName, OnlyTheWritersPattern) {
  struct {
    const char *name;
    bool temporary;
  } const kNames[] = {
      {".slicelap-aZ09xy", true},   {".slicelap-AAAAAA", true},  {".slicelap-aZ09x", false},
      {".slicelap-aZ09xyz", false}, {".slicelap-aZ0.xy", false}, {"slicelap-aZ09xy", false},
      {".slicelap-", false},        {".hidden.tif", false},      {"0.tif", false},
  };
  for (const auto &n : kNames) EXPECT_EQ(IsStoreTemporary(n.name), n.temporary) << n.name;
}

TEST_F(FaultsFixture, HiddenSliceOfTheUserIsStillListed) {
  WriteImage(dir_ / "pots/.5.tif", MakeImage(kSize, kSize, 16, [](int, int) { return 0; }));
  MakeDir(dir_ / "out");
  RunResult r = RunExpanded("zom_3d", {"{T}/pots", "{T}/pots", "{T}/out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ListDir(dir_ / "out"),
            (std::vector<std::string>{".5.tif", "0.tif", "1.tif", "2.tif", "3.tif"}));
}

// Stores onto a name that is a hard link or a symbolic link of another file, "{T}/copy.tif".
struct LinkCase {
  const char *name;
  const char *program;
  std::vector<std::string> operands;
  const char *link;  // the name stored to, made a link of copy.tif before the run
};
// Listed by name rather than as raw bytes.
void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.name; }

const LinkCase kLinks[] = {
    {"Lpx2d",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "{T}/pot.tif", "2", "{T}/link.tif"},
     "{T}/link.tif"},
    {"Zom2d", "zom_2d", {"{T}/pot.tif", "8", "8", "{T}/link.tif"}, "{T}/link.tif"},
    {"Rmp2d", "rmp_2d_x", {"8", "8", "8", "{T}/link.tif"}, "{T}/link.tif"},
    {"Blk2d", "blk_2d", {"{T}/mask.tif", "2", "{T}/link.tif"}, "{T}/link.tif"},
    {"Grm2d", "grm_2d_x", {"{T}/mask.tif", "{T}/pot.tif", "8", "{T}/link.tif"}, "{T}/link.tif"},
    {"Lpx3d", "lpx_3d_z_rb64", {"{T}/masks", "{T}/pots", "2", "{T}/out"}, "{T}/out/2.tif"},
    {"Zom3d", "zom_3d", {"{T}/pots", "8", "8", "4", "{T}/out"}, "{T}/out/2.tif"},
};

class LinkedOutput : public FaultsFixture, public ::testing::WithParamInterface<LinkCase> {
 protected:
  void SetUp() override {
    FaultsFixture::SetUp();
    MakeDir(dir_ / "out");
    WriteBytes(dir_ / "copy.tif", ReadBytes(dir_ / "pot.tif"));
    original_ = ReadBytes(dir_ / "copy.tif");
  }
  std::vector<std::uint8_t> original_;
};

TEST_P(LinkedOutput, HardLinkIsReplacedAndItsCopyKept) {
  const LinkCase &c = GetParam();
  ASSERT_EQ(link((dir_ / "copy.tif").c_str(), T(c.link).c_str()), 0);
  RunResult r = RunExpanded(c.program, c.operands);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadBytes(dir_ / "copy.tif") == original_);
  struct stat st;
  ASSERT_EQ(stat(T(c.link).c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_FALSE(ReadBytes(T(c.link)) == original_);
}

TEST_P(LinkedOutput, SymbolicLinkIsReplacedAndItsTargetKept) {
  const LinkCase &c = GetParam();
  ASSERT_EQ(symlink((dir_ / "copy.tif").c_str(), T(c.link).c_str()), 0);
  RunResult r = RunExpanded(c.program, c.operands);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadBytes(dir_ / "copy.tif") == original_);
  struct stat st;
  ASSERT_EQ(lstat(T(c.link).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Programs, LinkedOutput, ::testing::ValuesIn(kLinks),
                         [](const ::testing::TestParamInfo<LinkCase> &info) {
                           return info.param.name;
                         });

mode_t ModeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The replaced file keeps its bits, whatever the umask; a new file gets what fopen would give it.
TEST_F(FaultsFixture, ReplacedFileKeepsItsPermissionBits) {
  const mode_t umaskBefore = umask(027);
  ASSERT_EQ(chmod((dir_ / "pot.tif").c_str(), 0604), 0);
  ASSERT_EQ(chmod((dir_ / "pots/1.tif").c_str(), 0751), 0);
  const RunResult in2d =
      RunExpanded("lpx_2d_x_rb64", {"{T}/mask.tif", "{T}/pot.tif", "2", "{T}/pot.tif"});
  const RunResult in3d = RunExpanded("lpx_3d_z_rb64", {"{T}/masks", "{T}/pots", "2", "{T}/pots"});
  const RunResult fresh = RunExpanded("rmp_2d_x", {"4", "3", "8", "{T}/new.tif"});
  umask(umaskBefore);
  ASSERT_EQ(in2d.status, 0) << in2d.err;
  ASSERT_EQ(in3d.status, 0) << in3d.err;
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(ModeOf(dir_ / "pot.tif"), 0604u);
  EXPECT_EQ(ModeOf(dir_ / "pots/1.tif"), 0751u);
  EXPECT_EQ(ModeOf(dir_ / "pots/0.tif"), ModeOf(dir_ / "pots/2.tif"));
  EXPECT_EQ(ModeOf(dir_ / "new.tif"), 0640u);
}

// zom_3d in place against the same run into an empty directory. Old slices are written by name
// (8 x 2, slice k holding k + 1 everywhere) so that every output slice tells which old slice it
// sampled.
struct InPlaceCase {
  const char *name;
  std::vector<std::string> old_names;
  bool mask_form;
  std::vector<std::string> size;  // Nx Ny Nz, or the names of the slices of a mask (8 x 2)
  int linked = -1;                // when set, old slice 1 is a hard link of this old slice
};
// Listed by name rather than as raw bytes.
void PrintTo(const InPlaceCase &c, std::ostream *os) { *os << c.name; }

const InPlaceCase kInPlace[] = {
    {"UpFourToEight", {"0.tif", "1.tif", "2.tif", "3.tif"}, false, {"8", "2", "8"}},
    {"UpFiveToNine", {"0.tif", "1.tif", "2.tif", "3.tif", "4.tif"}, false, {"8", "2", "9"}},
    // Output b replaces old slice 0 while output a, before it, samples old slice 0 too.
    {"MaskNamesOneAhead", {"b", "c", "d", "e"}, true, {"a", "b", "c", "d", "e", "f", "g", "h"}},
    {"MaskOfSixOverFour", {"a", "b", "c", "d"}, true, {"a", "b", "c", "d", "e", "f"}},
    // Output 1 replaces the name of old slice 1, which old slice 2 still needs; old slice 3 shares
    // its file.
    {"HardLinkedOldSlices", {"0.tif", "1.tif", "2.tif", "3.tif"}, false, {"8", "2", "8"}, 3},
};

class Zom3dInPlace : public FaultsFixture, public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(Zom3dInPlace, GivesWhatItGivesIntoAnotherDirectory) {
  const InPlaceCase &c = GetParam();
  for (const char *d : {"zz", "copy", "ref", "sizes"}) MakeDir(dir_ / d);
  for (size_t k = 0; k < c.old_names.size(); ++k) {
    const int value = k == 1 && c.linked >= 0 ? c.linked + 1 : static_cast<int>(k) + 1;
    const Image slice = MakeImage(8, 2, 16, [value](int, int) { return value; });
    if (k != 1 || c.linked < 0) WriteImage(dir_ / ("zz/" + c.old_names[k]), slice);
    WriteImage(dir_ / ("copy/" + c.old_names[k]), slice);
  }
  if (c.linked >= 0) {
    const std::string target = dir_ / ("zz/" + c.old_names[c.linked]),
                      name = dir_ / ("zz/" + c.old_names[1]);
    ASSERT_EQ(link(target.c_str(), name.c_str()), 0);
  }
  std::vector<std::string> middle = c.size;
  if (c.mask_form) {
    for (const std::string &name : c.size)
      WriteImage(dir_ / ("sizes/" + name), MakeImage(8, 2, 1, [](int, int) { return 1; }));
    middle = {"{T}/sizes"};
  }
  std::vector<std::string> inPlace{"{T}/zz"}, reference{"{T}/copy"};
  inPlace.insert(inPlace.end(), middle.begin(), middle.end());
  reference.insert(reference.end(), middle.begin(), middle.end());
  inPlace.push_back("{T}/zz");
  reference.push_back("{T}/ref");

  RunResult r = RunExpanded("zom_3d", reference);
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunExpanded("zom_3d", inPlace);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> written = ListDir(dir_ / "ref");
  for (const std::string &name : written) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadImage(dir_ / ("zz/" + name)), ReadImage(dir_ / ("ref/" + name)));
  }
  // Every old name had a new slice: a run that would leave old ones is refused (early checks).
  EXPECT_EQ(ListDir(dir_ / "zz"), written);
}

INSTANTIATE_TEST_SUITE_P(Stacks, Zom3dInPlace, ::testing::ValuesIn(kInPlace),
                         [](const ::testing::TestParamInfo<InPlaceCase> &info) {
                           return info.param.name;
                         });

}  // namespace
