// Every relaxation build run as a user runs it, on one, two and three CPUs (as taskset gives
// them) and on all of them: the same stored slices and result line each time, and the same as
// the reference program's. The volumes have enough slices, and the image enough rows, for a team
// of eight.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/testutil.h"

namespace {

bool Is3D(const std::string &build) { return build.compare(0, 6, "lpx_3d") == 0; }

// Mask and old potential: a directory of slices in 3D, one file in 2D.
struct Inputs {
  std::string mask, old;
};

Inputs WriteInputs(const TempDir &dir, bool three, std::mt19937 &rng) {
  const int Nx = 11, Ny = three ? 9 : 70, Nz = three ? 26 : 1;
  auto mask = [&] {
    return MakeImage(Nx, Ny, 8, [&](int, int) { return rng() % 10 < 6 ? 255 : 0; });
  };
  auto old = [&] {
    return MakeImage(Nx, Ny, 16, [&](int, int) { return static_cast<int>(rng() % 65536); });
  };
  if (!three) {
    WriteImage(dir / "mask.tif", mask());
    WriteImage(dir / "old.tif", old());
    return {dir / "mask.tif", dir / "old.tif"};
  }
  MakeDir(dir / "mask");
  MakeDir(dir / "old");
  for (int z = 0; z < Nz; ++z) {
    const std::string name = "s" + std::to_string(100 + z) + ".tif";
    WriteImage(dir / "mask/" + name, mask());
    WriteImage(dir / "old/" + name, old());
  }
  return {dir / "mask", dir / "old"};
}

// What a run stored, byte for byte, with its result line.
struct Stored {
  std::string out;
  std::vector<std::vector<std::uint8_t>> files;
};

Stored RunInto(const std::string &program, const Inputs &in, const std::string &newData,
               bool three) {
  if (three) MakeDir(newData);
  const RunResult run = Run({program, in.mask, in.old, "17", newData});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  Stored stored{run.out, {}};
  if (three)
    for (const std::string &name : ListDir(newData))
      stored.files.push_back(ReadBytes(newData + "/" + name));
  else
    stored.files.push_back(ReadBytes(newData));
  return stored;
}

class LpxOnFewerCpus : public ::testing::TestWithParam<std::string> {};

TEST_P(LpxOnFewerCpus, StoresTheSameAsTheReferenceOnEveryCpuCount) {
  const std::string build = GetParam();
  const bool three = Is3D(build);
  std::mt19937 rng(4242);
  TempDir dir;
  const Inputs in = WriteInputs(dir, three, rng);
  const Stored reference =
      RunInto(std::string(LPX_ORACLE_DIR) + "/oracle_" + build, in, dir / "reference", three);
  ASSERT_FALSE(reference.out.empty());
  KeepCpuAffinity keep;
  ASSERT_TRUE(keep.ok());
  const int all = CPU_COUNT(&keep.saved());
  for (int cpus : {1, 2, 3, all}) {
    if (!keep.Narrow(cpus)) continue;
    SCOPED_TRACE(::testing::Message() << cpus << " CPUs");
    const Stored got = RunInto(BinPath(build), in, dir / ("new" + std::to_string(cpus)), three);
    EXPECT_EQ(got.out, reference.out);
    EXPECT_TRUE(got.files == reference.files);
  }
}

// The builds that CMake compiles, each with its reference program.
INSTANTIATE_TEST_SUITE_P(AllBuilds, LpxOnFewerCpus, ::testing::ValuesIn(ListItems(LPX_BUILDS)),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                           return info.param;
                         });

}  // namespace
