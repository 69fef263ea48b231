// What the tests of safe replacement and early checks share: a temporary directory with small
// images and stacks, runs of the built programs with "{T}" standing for that directory, and
// snapshots of every file in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

// Replaces every "{T}" in text with dir.
std::string Expand(std::string text, const std::string &dir);

// Every file under a directory, hidden ones included, by its path relative to it, with its bytes;
// a directory is listed with a trailing slash and no bytes.
using Snapshot = std::map<std::string, std::vector<std::uint8_t>>;
Snapshot TakeSnapshot(const std::string &dir);

// Samples that an LZW strip cannot shrink, so every image made of them is larger than its row
// bytes.
int Noise(int x, int y, int seed, int bps);

// The directory holds:
//   mask.tif   64 x 64, 1 bit, noise (about half conducting)
//   pot.tif    64 x 64, 16 bits, noise
//   masks/     0.tif .. 3.tif like mask.tif, each its own noise
//   pots/      0.tif .. 3.tif like pot.tif
//   half/      0.tif .. 3.tif masks: slices 0 and 1 hold no conducting cell, slices 2 and 3 conduct
//              everywhere
class FaultsFixture : public ::testing::Test {
 protected:
  static constexpr int kSize = 64;
  static constexpr int kSlices = 4;

  void SetUp() override;
  RunResult RunExpanded(const std::string &program, const std::vector<std::string> &operands);
  std::string T(const std::string &text) const { return Expand(text, dir_.path()); }

  TempDir dir_;
};
