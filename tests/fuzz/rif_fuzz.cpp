// Fuzz harness for ReadImageFile: takes one file, reads it the ways the suite and the slice list do
// (bits per sample alone, header only, description, whole image) and checks what comes back.
#include <cstdint>
#include <cstdlib>

#include "imagelib/rif.h"
#include "tests/fuzz/harness.h"

void FuzzOne(const char *path) {
  const int descriptors = harness::LowestFreeDescriptor();
  const size_t heap = harness::HeapInUse();

  // Bits per sample alone: needs neither size tag.
  int bps = 0;
  ReadImageFile(path, nullptr, nullptr, &bps, nullptr, nullptr);
  REQUIRE(bps >= 1 && bps <= 16);

  // Header only, as the slice list reads it: accepts any compression and strip layout.
  int width = 0, height = 0, header_bps = 0;
  ReadImageFile(path, &width, &height, &header_bps, nullptr, nullptr);
  REQUIRE(width >= 1 && height >= 1);
  REQUIRE(header_bps == bps);
  REQUIRE(harness::LowestFreeDescriptor() == descriptors);
  REQUIRE(harness::HeapInUse() == heap);

  // The whole image: every decoder, every depth, both byte and fill orders.
  int full_width = 0, full_height = 0, full_bps = 0;
  RowWiseImage rows = nullptr;
  ReadImageFile(path, &full_width, &full_height, &full_bps, &rows, nullptr);
  REQUIRE(full_width == width && full_height == height && full_bps == bps);
  REQUIRE(rows != nullptr);
  const unsigned limit = 1u << bps;
  for (int y = 0; y < height; ++y) {
    REQUIRE(rows[y] != nullptr);
    for (int x = 0; x < width; ++x) REQUIRE(rows[y][x] < limit);
  }
  FreeRowWiseImage(rows, height);
  REQUIRE(harness::LowestFreeDescriptor() == descriptors);
  REQUIRE(harness::HeapInUse() == heap);

  // The description last, so a broken one does not hide the image behind it.
  char *description = nullptr;
  ReadImageFile(path, nullptr, nullptr, nullptr, nullptr, &description);
  std::free(description);
  REQUIRE(harness::LowestFreeDescriptor() == descriptors);
  REQUIRE(harness::HeapInUse() == heap);
}
