// Writes the fuzzing seeds that come from our own code: the writer's files (small images of every
// depth, a few shapes, patterned and noisy samples, the noise making LZW strips long enough to
// reach 12-bit codes and the table reset, with and without a description), and files from the test
// fixtures' builder for what the writer never produces (PackBits, hand-made LZW code streams,
// differencing, the other fill and byte order, short strip tables, odd tag forms).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imagelib/sif.h"
#include "tests/support/tiff_builder.h"

namespace {

struct Seed {
  const char *name;
  int width, height, bps;
  bool noise;
  const char *description;
};

const Seed kSeeds[] = {
    {"w1x1_b1", 1, 1, 1, false, nullptr},
    {"w10x3_b1", 10, 3, 1, false, nullptr},
    {"w7x5_b4", 7, 5, 4, false, nullptr},
    {"w9x4_b7", 9, 4, 7, true, nullptr},
    {"w13x9_b8", 13, 9, 8, false, nullptr},
    {"w3x4_b12", 3, 4, 12, false, nullptr},
    {"w5x3_b16", 5, 3, 16, true, nullptr},
    {"w6x2_b8_desc", 6, 2, 8, false, "sample description"},
    {"w4x2_b8_short_desc", 4, 2, 8, false, "ab"},
    {"w64x64_b8_noise", 64, 64, 8, true, nullptr},
    // R = 4200 bytes: one row per strip, so the strip tables live in arrays.
    {"w2100x3_b16", 2100, 3, 16, false, nullptr},
};

std::uint32_t state = 12345;
std::uint32_t Next() {
  state = state * 1103515245u + 12345u;
  return state >> 8;
}

// A single-strip image of width x height at bps with the given strip and extra entries.
TiffBuilder Image(bool big, int width, int height, int bps, int compression, const Bytes &strip) {
  TiffBuilder b(big);
  b.LongEntry(tiff::kImageWidth, width)
      .LongEntry(tiff::kImageLength, height)
      .ShortEntry(tiff::kBitsPerSample, bps)
      .ShortEntry(tiff::kCompression, compression)
      .ShortEntry(tiff::kPhotometric, tiff::kBlackIsZero)
      .Strips({strip});
  return b;
}

void WriteSeed(const std::string &dir, const char *name, const Bytes &bytes) {
  std::string path = dir + "/" + name + ".tif";
  FILE *out = std::fopen(path.c_str(), "wb");
  if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void WriteBuilderSeeds(const std::string &dir) {
  // PackBits: a no-op header, a literal run, a repeat run that crosses into the next row.
  WriteSeed(dir, "fixture_packbits",
            Image(false, 4, 2, 8, tiff::kPackBits,
                  {0x80, 0x02, 0x41, 0x42, 0x43, 0xFE, 0x44, 0x01, 0x45, 0x46})
                .Build());
  // LZW: clear, a byte, the entry this very code defines, end.
  WriteSeed(
      dir, "fixture_lzw_kwkwk",
      Image(true, 3, 1, 8, tiff::kLZW,
            PackCodes(
                {{tiff::lzw::kClear, 9}, {65, 9}, {tiff::lzw::kFirst, 9}, {tiff::lzw::kEnd, 9}}))
          .Build());
  // LZW without a clear code first, and without an end code.
  WriteSeed(dir, "fixture_lzw_bare",
            Image(false, 2, 2, 8, tiff::kLZW, PackCodes({{7, 9}, {8, 9}, {tiff::lzw::kFirst, 9}}))
                .Build());
  // Horizontal differencing at 4 bits: 15, 1, 1 reads 15, 0, 1.
  WriteSeed(dir, "fixture_predictor4",
            Image(false, 3, 1, 4, tiff::kNone, {0xF1, 0x10})
                .ShortEntry(tiff::kPredictor, tiff::kHorizontalDifferencing)
                .Build());
  // 12 bits per sample: AB CD EF 12 34 reads ABC, DEF, 123.
  WriteSeed(dir, "fixture_12bit",
            Image(true, 3, 1, 12, tiff::kNone, {0xAB, 0xCD, 0xEF, 0x12, 0x34}).Build());
  // Fill order 2, big-endian 16 bits, two one-row strips with SHORT tables inline.
  {
    TiffBuilder b(true);
    b.ShortEntry(tiff::kImageWidth, 2)
        .ShortEntry(tiff::kImageLength, 2)
        .ShortEntry(tiff::kBitsPerSample, 16)
        .ShortEntry(tiff::kPhotometric, tiff::kWhiteIsZero)
        .ShortEntry(tiff::kFillOrder, tiff::kLowBitFirst)
        .ShortEntry(tiff::kSamplesPerPixel, 1)
        .ShortEntry(tiff::kPlanarConfiguration, tiff::kChunky)
        .ShortEntry(tiff::kRowsPerStrip, 1);
    std::uint32_t first = b.Append({0x12, 0x34, 0x56, 0x78});
    std::uint32_t second = b.Append({0x9A, 0xBC, 0xDE, 0xF0});
    b.ShortsEntry(tiff::kStripOffsets,
                  {static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(second)})
        .ShortsEntry(tiff::kStripByteCounts, {4, 4});
    WriteSeed(dir, "fixture_fill2_short_tables", b.Build());
  }
  // RowsPerStrip 2^32 - 1, a description, a duplicate width entry (the first counts).
  WriteSeed(dir, "fixture_rps_max_desc",
            Image(false, 5, 2, 1, tiff::kNone, {0xA8, 0x00, 0x50, 0x00})
                .LongEntry(tiff::kRowsPerStrip, 0xFFFFFFFFu)
                .AsciiEntry(tiff::kImageDescription, "fixture with a description")
                .LongEntry(tiff::kImageWidth, 9)
                .Build());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("usage : make_seeds directory\n", stderr);
    return 2;
  }
  for (const Seed &seed : kSeeds) {
    const std::uint32_t limit = 1u << seed.bps;
    std::vector<std::uint16_t> samples(static_cast<size_t>(seed.width) * seed.height);
    std::vector<std::uint16_t *> rows(seed.height);
    for (int y = 0; y < seed.height; ++y) {
      rows[y] = samples.data() + static_cast<size_t>(y) * seed.width;
      for (int x = 0; x < seed.width; ++x)
        rows[y][x] = static_cast<std::uint16_t>(
            (seed.noise ? Next() : static_cast<std::uint32_t>(x * 3 + y)) % limit);
    }
    std::string path = std::string(argv[1]) + "/" + seed.name + ".tif";
    StoreImageFile(path.c_str(), seed.width, seed.height, seed.bps, rows.data(), seed.description);
  }
  WriteBuilderSeeds(argv[1]);
  return 0;
}
