// Amplitudes, printed lines and stored samples of every field-amplitude build on small boxes whose
// results are worked out by hand. Potentials of 8 bits have o = 510, so a difference d along the
// electrode axis of n layers gives the amplitude |d| n / 510.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/amplitude/amplitude_fixture.h"

namespace {

using Samples = std::vector<std::uint16_t>;

class Amplitude : public ::testing::TestWithParam<Build> {
 protected:
  Amplitude() : run(GetParam()) {}
  // An extent along q: as asked in 3D, 1 in 2D.
  int Q(int n) const { return GetParam().dims == 3 ? n : 1; }
  AmplitudeRun run;
};

void ExpectSuccess(const RunResult &r, const std::string &line) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, line);
}

// Every conducting cell of the box holds `inside`, every other one 0.
Samples ByMask(const Box &box, std::uint16_t inside) {
  Samples s(box.Cells());
  for (size_t i = 0; i < s.size(); i++) s[i] = box.mask[i] ? inside : 0;
  return s;
}

TEST_P(Amplitude, OneConductingLayerHasAmplitudeOneWhateverTheSample) {
  // Both ghost values apply: the difference is -o at every cell, and nothing differs sideways.
  struct Case {
    int bps;
    std::uint16_t sample;
  } cases[] = {{1, 0}, {1, 1}, {8, 100}, {16, 0}, {16, 65535}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "bps " << c.bps << " sample " << c.sample);
    AmplitudeRun r(GetParam());
    Box box(1, 3, Q(2), c.bps, 1, c.sample);
    r.Write(box);
    ExpectSuccess(r.Run({}), "1.000000e+00\t1.000000e+00\n");
    ExpectSuccess(r.Run({"8"}), "1.000000e+00\n");
    EXPECT_EQ(r.Stored(box, 8), Samples(box.Cells(), 255));
  }
}

TEST_P(Amplitude, HalfConductingKeepsMaximumOneAndHalvesMeanSquare) {
  // 16-bit mask whose conducting sample 256 has a zero low byte: any non-zero sample conducts.
  Box box(1, 4, Q(2), 8, 0, 77);
  box.maskBps = 16;
  for (int q = 0; q < box.nq; q++)
    for (int p = 0; p < box.np; p++) box.Mask(0, p, q) = (p + q) % 2 ? 0 : 256;
  run.Write(box);
  ExpectSuccess(run.Run({}), "1.000000e+00\t5.000000e-01\n");
  ExpectSuccess(run.Run({"1"}), "1.000000e+00\n");
  EXPECT_EQ(run.Stored(box, 1), ByMask(box, 1));
  ExpectSuccess(run.Run({"16"}), "1.000000e+00\n");
  EXPECT_EQ(run.Stored(box, 16), ByMask(box, 65535));
}

TEST_P(Amplitude, ElectrodeLayersSeeGhostValuesWhateverTheMask) {
  // One column along the electrode axis. The first cell differs against -u, the last against
  // o - u; a non-conducting inner neighbour gives u instead of its sample.
  struct Case {
    Samples mask, data;
    const char *line;
  } cases[] = {
      // -60 - 200 = -260 and 60 - (510 - 200) = -250: 260·2/510, (260² + 250²)·2/510²
      {{1, 1}, {60, 200}, "1.019608e+00\t1.000384e+00\n"},
      // -60 - 60 = -120
      {{1, 0}, {60, 200}, "4.705882e-01\t1.107266e-01\n"},
      // 200 - (510 - 200) = -110
      {{0, 1}, {60, 200}, "4.313725e-01\t9.304114e-02\n"},
      // -10 - 10 = -20 and 250 - 260 = -10, three layers
      {{1, 0, 1}, {10, 20, 250}, "1.176471e-01\t5.767013e-03\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    AmplitudeRun r(GetParam());
    Box box(static_cast<int>(c.data.size()), 1, 1);
    box.mask = c.mask;
    box.data = c.data;
    r.Write(box);
    ExpectSuccess(r.Run({}), c.line);
  }
}

TEST_P(Amplitude, NeighboursOutsideMaskOrVolumeGiveNoDifference) {
  // One layer (electrode difference -510) and a row of three cells sideways holding 40, 100, 220.
  // Stored with largest 4 at 16 bits: sqrt(510² + d²)/510 · 65535/4, rounded half up.
  // d = 0: 16384; d = -60: 16497; d = -120: 16831; d = -180: 17374.
  struct Case {
    Samples mask, stored;
  } cases[] = {
      {{1, 1, 1}, {16497, 17374, 16831}},  // the ends see their own sample beyond the volume
      {{0, 1, 1}, {0, 16831, 16831}},     {{1, 1, 0}, {16497, 16497, 0}},
      {{1, 0, 1}, {16384, 0, 16384}},     {{0, 1, 0}, {0, 16384, 0}},
  };
  for (bool alongQ : {false, true}) {
    if (alongQ && GetParam().dims == 2) continue;
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << (alongQ ? "along q, " : "along p, ") << "mask "
                                      << c.mask[0] << c.mask[1] << c.mask[2]);
      AmplitudeRun r(GetParam());
      Box box(1, alongQ ? 1 : 3, alongQ ? 3 : 1);
      box.mask = c.mask;  // with one extent of 1, (e, p, q) indexing is the index along the row
      box.data = {40, 100, 220};
      r.Write(box);
      const RunResult result = r.Run({"4", "16"});
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(r.Stored(box, 16), c.stored);
    }
  }
}

TEST_P(Amplitude, FixedScaleSaturatesAtLargestAndRoundsHalfUp) {
  // A 1-bit potential has o = 2, so one layer gives the amplitude 1 exactly.
  struct Case {
    const char *largest;
    const char *bps;
    std::uint16_t inside;
  } cases[] = {
      {"0.5", "16", 65535},  // above largest: the top value, not twice it
      {"1", "16", 65535},    // equal to largest
      {"1", "1", 1},           {"2", "1", 1},
      {"4", "1", 0},           {"6", "2", 1},  // 1 · 3/6 = 0.5 rounds up
      {"1.5", "2", 2},                         // 2 + 0.5 truncates to 2
      {"2", "16", 32768},                      // 32767.5 rounds up
      {"1e-300", "16", 65535},
  };
  Box box(1, 2, Q(2), 1, 1, 1);
  box.Mask(0, 1, 0) = 0;
  run.Write(box);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "largest " << c.largest << " BPS " << c.bps);
    ExpectSuccess(run.Run({c.largest, c.bps}), "1.000000e+00\n");
    EXPECT_EQ(run.Stored(box, std::stoi(c.bps)), ByMask(box, c.inside));
  }
}

TEST_P(Amplitude, NoFieldAnywhereStoresZeros) {
  // Conducting electrode cells at their electrode's potential, cut off from each other: every
  // difference is 0. With no conducting cell at all the result is the same.
  Box isolated(3, 1, 1);
  isolated.mask = {1, 0, 1};
  isolated.data = {0, 77, 255};
  Box empty(3, 2, Q(2), 8, 0, 100);
  for (const Box &box : {isolated, empty}) {
    AmplitudeRun r(GetParam());
    r.Write(box);
    ExpectSuccess(r.Run({}), "0.000000e+00\t0.000000e+00\n");
    ExpectSuccess(r.Run({"8"}), "0.000000e+00\n");
    EXPECT_EQ(r.Stored(box, 8), Samples(box.Cells(), 0));
    // A largest so small that the quantisation factor overflows still stores 0 for no field.
    ExpectSuccess(r.Run({"1e-310", "16"}), "0.000000e+00\n");
    EXPECT_EQ(r.Stored(box, 16), Samples(box.Cells(), 0));
  }
}

TEST_P(Amplitude, LinearPotentialOfFullyConductingBoxGivesOne) {
  // 15 layers of a 16-bit potential: m = 65535/15 = 4369. The ramp (2k + 1) m / 2 is a half
  // integer; stored alternately half a sample below and above, every central difference is the
  // exact 2m, ghost values included, so every amplitude is 1.
  Box box(15, 2, Q(3), 16);
  for (int q = 0; q < box.nq; q++)
    for (int p = 0; p < box.np; p++)
      for (int k = 0; k < box.ne; k++)
        box.Data(k, p, q) = ((2 * k + 1) * 4369 + (k % 2 ? -1 : 1)) / 2;
  run.Write(box);
  ExpectSuccess(run.Run({}), "1.000000e+00\t1.000000e+00\n");
  ExpectSuccess(run.Run({"16"}), "1.000000e+00\n");
  EXPECT_EQ(run.Stored(box, 16), Samples(box.Cells(), 65535));

  // Rounded half up as a relaxation stores it, the ramp keeps 1 inside; the first electrode
  // layer sees 8739 instead of 8738.
  AmplitudeRun rounded(GetParam());
  for (int q = 0; q < box.nq; q++)
    for (int p = 0; p < box.np; p++)
      for (int k = 0; k < box.ne; k++) box.Data(k, p, q) = ((2 * k + 1) * 4369 + 1) / 2;
  rounded.Write(box);
  ExpectSuccess(rounded.Run({}), "1.000114e+00\t1.000000e+00\n");
}

TEST_P(Amplitude, RelaxedPotentialOfFullyConductingBoxGivesOne) {
  // The chain a user runs: initial ramp, relaxation, amplitude. The stored potential is off the
  // linear one by half a sample at most, so amplitudes stay within 9/65535 of 1: stored with
  // largest 4 at 8 bits, every one of them is 64.
  const Build &b = GetParam();
  const std::string axis(1, b.axis), dims = b.dims == 3 ? "3d" : "2d";
  Box box(9, 5, Q(7));
  run.Write(box);
  const std::string ramp = run.tmp() / (b.dims == 3 ? "ramp" : "ramp.tif");
  const std::string relaxed = run.tmp() / (b.dims == 3 ? "relaxed" : "relaxed.tif");
  if (b.dims == 3) {
    MakeDir(ramp);
    MakeDir(relaxed);
  }
  ASSERT_EQ(RunProgram("rmp_" + dims + "_" + axis, {run.mask(), "16", ramp}).status, 0);
  ASSERT_EQ(
      RunProgram("lpx_" + dims + "_" + axis + "_rb64", {run.mask(), ramp, "100", relaxed}).status,
      0);
  const RunResult summary = RunProgram(b.name, {run.mask(), relaxed});
  ASSERT_EQ(summary.status, 0) << summary.err;
  double maximum = 0, meanSquare = 0;
  ASSERT_EQ(std::sscanf(summary.out.c_str(), "%le\t%le", &maximum, &meanSquare), 2) << summary.out;
  EXPECT_GE(maximum, 1.0);
  EXPECT_LE(maximum, 1.0 + 9.0 / 65535);
  EXPECT_NEAR(meanSquare, 1.0, 2 * 9.0 / 65535);
  const RunResult image = RunProgram(b.name, {run.mask(), relaxed, "4", "8", run.out()});
  ASSERT_EQ(image.status, 0) << image.err;
  EXPECT_EQ(run.Stored(box, 8), Samples(box.Cells(), 64));
}

// One conducting layer of a 16-bit potential: o = 131070, and sqrt(S) = o at every cell. The 3D
// scale 1 / o rounded to a double lies below 1 / o, so the amplitude o × scale is 1 - 5.4e-20 in
// 64 bits; the 2D amplitude, kept as a double, is 1. The quantisation factor q is 65535 / largest,
// rounded to a double in 3D and kept in 64 bits in 2D, and a sample is a × q + 0.5 in 64 bits,
// truncated.
TEST_P(Amplitude, SixteenBitLayerQuantisesAsWorkedOut) {
  struct Case {
    const char *largest;
    std::uint16_t sample3d, sample2d;
  } cases[] = {
      // q = 32767.5 exactly: 3D 32767.5 - 1.8e-15 + 0.5 truncates to 32767; with a product in
      // double, or an amplitude rounded to a double first, it is 32768, which 2D gets.
      {"2", 32767, 32768},
      // 65535 / largest is 12345.5 + 3.6e-14, which 64 bits keep: 2D stores 12346. Rounded to a
      // double it is 12345.5, and 3D's a × q is 12345.5 - 8.9e-16: 12345. With q kept in 64
      // bits, the product in double or the amplitude rounded to a double, 3D would store 12346.
      {"5.3084119719735936", 12345, 12346},
      // 65535 / largest is 135.5 - 1.4e-14 in 64 bits: 2D stores 135, where q rounded to a double
      // (135.5) or the product in double gives 136. 3D has q = 135.5 and a below 1: 135.
      {"483.65313653136536", 135, 135},
  };
  const Build &b = GetParam();
  Box box(1, 3, Q(2), 16, 1, 23456);
  run.Write(box);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("largest ") + c.largest);
    ExpectSuccess(run.Run({c.largest, "16"}), "1.000000e+00\n");
    EXPECT_EQ(run.Stored(box, 16), Samples(box.Cells(), b.dims == 3 ? c.sample3d : c.sample2d));
  }
}

// Two cells of one 16-bit layer holding 1000 and 227: S = o² + 773² at both. The 2D scale 1 / o
// stays in 64 bits, and the amplitude, rounded to a double for the buffer, is 0x1.000123c4c1454p+0;
// with q = 65535 / largest in 64 bits, b × q + 0.5 is 12346 + 1.9e-12. With the scale rounded to
// a double the amplitude comes out one unit lower and the sample 12345. 3D stores 12346 as well.
TEST_P(Amplitude, StepAcrossALayerQuantisesAsWorkedOut) {
  Box box(1, 2, 1, 16, 1, 0);
  box.data = {1000, 227};
  run.Write(box);
  ExpectSuccess(run.Run({"5.3085042893039329", "16"}), "1.000017e+00\n");
  EXPECT_EQ(run.Stored(box, 16), Samples(2, 12346));
}

// The mean square amplitude is a weighted sum over the conducting cells: in 3D each term and sum
// formed in 64 bits and rounded to a double at every cell, with the weight rounded to a double
// first; in 2D weight and sum kept in 64 bits until printed. Here K isolated cells in the first of
// two layers all hold u, so every term is weight × 4u² (the difference is -u - u against the low
// electrode's ghost and the non-conducting cell above), whatever the order. The exact mean square
// lies so close to a printed digit's boundary that the rounding point decides the last digit.
TEST_P(Amplitude, MeanSquareIsRoundedWhereItIsSummed) {
  struct Case {
    int dims, np, nq, K, u;
    const char *line;
  } cases[] = {
      // 2 x 96 x 128, 5963 cells at 44039: rounded per cell 4.382701e-01; summed in 64 bits,
      // with each term and sum in double, or with the weight left unrounded, 4.382702e-01.
      {3, 96, 128, 5963, 44039, "1.343984e+00\t4.382701e-01\n"},
      // 2 x 8192, 1445 cells at 771: summed in 64 bits ...813, rounded per cell ...812.
      {2, 8192, 1, 1445, 771, "2.352941e-02\t4.882813e-05\n"},
      // 2 x 3584, 189 cells at full scale, each term 2 / 3584: summed in 64 bits 27 / 256
      // + 1.8e-19,
      // which rounds to the double 0.10546875 and prints, a tie, to even. Rounded per cell, or with
      // the weight rounded to a double, the sum ends one unit lower: 1.054687e-01.
      {2, 3584, 1, 189, 65535, "2.000000e+00\t1.054688e-01\n"},
  };
  for (const Case &c : cases) {
    if (c.dims != GetParam().dims) continue;
    Box box(2, c.np, c.nq, 16, 0, 0);
    int placed = 0;
    for (int q = 0; q < c.nq && placed < c.K; q++)
      for (int p = (q % 2); p < c.np && placed < c.K; p += 2, placed++) {
        box.Mask(0, p, q) = 1;
        box.Data(0, p, q) = static_cast<std::uint16_t>(c.u);
      }
    ASSERT_EQ(placed, c.K);
    run.Write(box);
    ExpectSuccess(run.Run({}), c.line);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, Amplitude, ::testing::ValuesIn(Builds()), BuildName);

TEST(Amplitude3D, StackOfMixedDepthsIsScaledWithTheLargest) {
  // grm_3d_x, two columns, two slices: slice 0 is 8-bit [255, 0] and conducting, slice 1 16-bit
  // and not conducting. o = 131070 for both: differences -255 and 255 - 131070 = -130815.
  const Build build{"grm_3d_x", 3, 'x'};
  AmplitudeRun run(build);
  run.WriteOperand(run.mask(), {Image{2, 1, 1, {1, 1}}, Image{2, 1, 1, {0, 0}}});
  run.WriteOperand(run.data(), {Image{2, 1, 8, {255, 0}}, Image{2, 1, 16, {0, 0}}});
  ExpectSuccess(run.Run({}), "1.996109e+00\t9.961165e-01\n");
}

}  // namespace
