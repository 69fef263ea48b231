// A second implementation writes the inputs: libtiff's tiffcp re-encodes one source image in every
// encoding the reader takes (none, PackBits, LZW, LZW with horizontal differencing; either byte
// order; either fill order; several rows per strip), and every copy must read back as the source,
// without a warning.
#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "tests/imagelib/rif_fixture.h"
#include "tests/support/testutil.h"
#include "tests/support/tiff_builder.h"

namespace {

const char kTiffcp[] = "/usr/bin/tiffcp";

// Rows of constant value, ramps, repeats and noise, so PackBits meets both run kinds and LZW long
// strings, several clear codes and every code width.
std::vector<std::uint16_t> SourceSamples(int width, int height, int bps) {
  const std::uint32_t top = (1u << bps) - 1;
  std::mt19937 random(static_cast<unsigned>(bps));
  std::vector<std::uint16_t> s(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t v;
      switch (y % 4) {
        case 0: v = y % 8 == 0 ? top : 0; break;
        case 1: v = static_cast<std::uint32_t>(x * 7 + y); break;
        case 2: v = static_cast<std::uint32_t>((x / 5) % 3) * (top / 2); break;
        default: v = random(); break;
      }
      s[static_cast<size_t>(y) * width + x] = static_cast<std::uint16_t>(v & top);
    }
  }
  return s;
}

TEST(RifTiffcpTest, EveryEncodingReadsAsTheSource) {
  if (access(kTiffcp, X_OK) != 0) GTEST_SKIP() << "tiffcp is not installed";
  TempDir dir;
  const int width = 97, height = 150;
  const std::vector<std::vector<std::string>> compressions = {
      {"-c", "none"}, {"-c", "packbits"}, {"-c", "lzw"}, {"-c", "lzw:2"}};
  // Byte order, fill order and rows per strip; one strip of all rows makes LZW strips long enough
  // for 12-bit codes and clear codes.
  const std::vector<std::vector<std::string>> layouts = {{"-B"},
                                                         {"-L", "-r", "150"},
                                                         {"-B", "-f", "lsb2msb", "-r", "1"},
                                                         {"-L", "-f", "lsb2msb", "-r", "7"}};
  int checked = 0;
  for (int bps : {1, 2, 4, 8, 12, 16}) {
    const std::vector<std::uint16_t> samples = SourceSamples(width, height, bps);
    const std::string source = dir / ("source" + std::to_string(bps) + ".tif");
    WriteBytes(source, UncompressedTiff(width, height, bps, samples, bps % 3 == 0, 11));
    for (const auto &compression : compressions) {
      // libtiff differences only 8-, 16-, 32- and 64-bit samples.
      if (compression[1] == "lzw:2" && bps != 8 && bps != 16) continue;
      for (const auto &layout : layouts) {
        std::vector<std::string> argv{kTiffcp};
        argv.insert(argv.end(), compression.begin(), compression.end());
        argv.insert(argv.end(), layout.begin(), layout.end());
        const std::string copy = dir / "copy.tif";
        argv.push_back(source);
        argv.push_back(copy);
        std::string what;
        for (size_t i = 1; i < argv.size() - 1; ++i) what += argv[i] + " ";
        SCOPED_TRACE(what);
        RunResult run = ::Run(argv);
        ASSERT_EQ(run.status, 0) << run.err;
        testing::internal::CaptureStderr();
        ReadBack r = ReadAll(copy);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(r.width, width);
        EXPECT_EQ(r.height, height);
        EXPECT_EQ(r.bps, bps);
        EXPECT_TRUE(r.samples == samples);
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 4 * (6 * 3 + 2));
}

// The test's own uncompressed files are what libtiff reads too: tiffcmp finds no difference
// between a source and its LZW copy, in both byte orders.
TEST(RifTiffcpTest, SourceFilesAreValidForLibtiff) {
  if (access(kTiffcp, X_OK) != 0 || access("/usr/bin/tiffcmp", X_OK) != 0)
    GTEST_SKIP() << "tiffcp or tiffcmp is not installed";
  TempDir dir;
  for (int bps : {1, 12, 16}) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::to_string(bps) + (big ? " MM" : " II"));
      const std::string source = dir / "source.tif", copy = dir / "copy.tif";
      WriteBytes(source, UncompressedTiff(13, 9, bps, SourceSamples(13, 9, bps), big, 4));
      RunResult run = ::Run({kTiffcp, "-c", "lzw", source, copy});
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      RunResult cmp = ::Run({"/usr/bin/tiffcmp", source, copy});
      EXPECT_EQ(cmp.status, 0) << cmp.out << cmp.err;
    }
  }
}

}  // namespace
