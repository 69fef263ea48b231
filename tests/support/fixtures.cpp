/*
 * Builds test images from a constant or from the caller's random generator, and turns program
 * names and comma-separated text into what tests compare or loop over. The random images start as
 * zero-filled ones and are then overwritten sample by sample, so a given generator state decides
 * the whole image.
 */
#include "tests/support/fixtures.h"

#include <stdexcept>
#include <utility>

Image Filled(int width, int height, int bps, std::uint16_t value) {
  Image image;
  image.width = width;
  image.height = height;
  image.bps = bps;
  image.samples.assign(static_cast<std::size_t>(width) * height, value);
  return image;
}

Image RandomMask(int width, int height, int bps, double porosity, std::mt19937 &rng) {
  Image image = Filled(width, height, bps, 0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Starts at 1 because 0 is kept for non-conducting cells; with bps 8 the range is 1 to 255.
  std::uniform_int_distribution<int> sample(1, (1 << bps) - 1);
  for (std::uint16_t &s : image.samples)
    s = unit(rng) < porosity ? static_cast<std::uint16_t>(sample(rng)) : 0;
  return image;
}

Image RandomPotential(int width, int height, int bps, std::mt19937 &rng) {
  Image image = Filled(width, height, bps, 0);
  std::uniform_int_distribution<int> sample(0, (1 << bps) - 1);
  for (std::uint16_t &s : image.samples) s = static_cast<std::uint16_t>(sample(rng));
  return image;
}

std::string UsageLine(const std::string &program) {
  static const std::pair<const char *, const char *> kLines[] = {
      {"lpx_3d", "usage : lpx_3d mask oldData iteration newData"},
      {"lpx_2d", "usage : lpx_2d mask oldData iteration newData"},
      {"rmp_3d", "usage : rmp_3d mask|(Nx Ny Nz) BPS data"},
      {"rmp_2d", "usage : rmp_2d mask|(Nx Ny) BPS data"},
      {"zom_3d", "usage : zom_3d oldData mask|(Nx Ny Nz) newData"},
      {"zom_2d", "usage : zom_2d oldData mask|(Nx Ny) newData"},
      {"blk_3d", "usage : blk_3d oldMask Bxyz|(Bx By Bz) newMask"},
      {"blk_2d", "usage : blk_2d oldMask Bxy|(Bx By) newMask"},
      {"grm_3d", "usage : grm_3d mask data {{largest} BPS GRM}"},
      {"grm_2d", "usage : grm_2d mask data {{largest} BPS GRM}"},
      {"tictoc", "usage : tictoc command"},
  };
  // Every key has six characters, so comparing that many lets "lpx_3d_z_rb64" find "lpx_3d".
  for (const auto &line : kLines)
    if (program.compare(0, 6, line.first) == 0) return line.second;
  throw std::invalid_argument("no usage line for " + program);
}

std::vector<std::string> ListItems(const std::string &commaSeparated) {
  // One empty item must exist before the loop appends to back(); "a,,b" gives "a", "" and "b".
  std::vector<std::string> items(1);
  for (char c : commaSeparated) {
    if (c == ',')
      items.emplace_back();
    else
      items.back() += c;
  }
  // Empty text means no entries, whereas "," still gives two empty ones.
  if (items.size() == 1 && items[0].empty()) items.clear();
  return items;
}
