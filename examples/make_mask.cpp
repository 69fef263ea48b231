// Writes a small porous test volume as a directory of 8-bit mask slices: solid spheres at
// random places in a box of pore space, until the pore fraction falls to the target.
// usage: make_mask directory size [porosity] [seed]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "imagelib/naming.h"
#include "imagelib/sif.h"

static int n;                            // edge of the cubic volume
static std::vector<unsigned char> pore;  // 1 where the cell is pore space, (z*n+y)*n+x

static size_t Index(int x, int y, int z) { return (static_cast<size_t>(z) * n + y) * n + x; }

// Clears a ball of solid; returns the number of pore cells it removed.
static size_t PlaceSphere(int cx, int cy, int cz, int r) {
  size_t removed = 0;
  for (int z = cz - r; z <= cz + r; ++z)
    for (int y = cy - r; y <= cy + r; ++y)
      for (int x = cx - r; x <= cx + r; ++x) {
        if (x < 0 || y < 0 || z < 0 || x >= n || y >= n || z >= n) continue;
        int dx = x - cx, dy = y - cy, dz = z - cz;
        if (dx * dx + dy * dy + dz * dz > r * r) continue;
        removed += pore[Index(x, y, z)];
        pore[Index(x, y, z)] = 0;
      }
  return removed;
}

// Slices named as the suite's programs number theirs, so that name order is slice order.
static void StoreSlices(const char *directory) {
  std::vector<unsigned short> samples(static_cast<size_t>(n) * n);
  std::vector<unsigned short *> rows(n);
  for (int y = 0; y < n; ++y) rows[y] = samples.data() + static_cast<size_t>(y) * n;
  UseNumberedNaming(directory, n);
  for (int z = 0; z < n; ++z) {
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        samples[static_cast<size_t>(y) * n + x] = pore[Index(x, y, z)] ? 255 : 0;
    StoreImageFile(SlicePath(z), n, n, 8, rows.data(), nullptr);
  }
}

int main(int argc, char **argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage : make_mask directory size [porosity] [seed]\n");
    return 1;
  }
  n = std::atoi(argv[2]);
  double porosity = argc > 3 ? std::atof(argv[3]) : 0.5;
  unsigned seed = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1;
  if (n < 1 || n > 2048 || !(porosity > 0 && porosity <= 1)) {
    std::fprintf(stderr, "bad size or porosity.\n");
    return 1;
  }
  pore.assign(static_cast<size_t>(n) * n * n, 1);
  std::mt19937 random(seed);
  size_t left = pore.size();
  const size_t target = static_cast<size_t>(porosity * static_cast<double>(pore.size()));
  while (left > target) {
    // One draw per statement: the order in which a call's arguments are evaluated differs between
    // compilers, and the volume must not. This order (z, y, x) keeps the volumes made so far.
    int r = 2 + static_cast<int>(random() % 4);
    int cz = static_cast<int>(random() % n);
    int cy = static_cast<int>(random() % n);
    int cx = static_cast<int>(random() % n);
    left -= PlaceSphere(cx, cy, cz, r);
  }
  StoreSlices(argv[1]);
  std::printf("%d^3 mask, porosity %.3f\n", n,
              static_cast<double>(left) / static_cast<double>(pore.size()));
  return 0;
}
