// Turns one label of a segmented slice stack into a mask stack, for benchmarks on real volumes:
// every sample equal to `label` becomes 255, every other 0. Slices keep their file names.
// usage: label_mask labels label mask
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imagelib/csi.h"
#include "imagelib/rif.h"
#include "imagelib/sif.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage : label_mask labels label mask\n");
    return 1;
  }
  const long label = std::strtol(argv[2], nullptr, 10);
  int count = 0;
  char **paths = CheckSliceImages(argv[1], "-", nullptr, nullptr, &count, nullptr);
  for (int k = 0; k < count; ++k) {
    int width, height;
    SampleRows rows;
    ReadImageFile(paths[k], &width, &height, nullptr, &rows, nullptr);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) rows[y][x] = rows[y][x] == label ? 255 : 0;
    const char *name = std::strrchr(paths[k], '/');
    StoreImageFile((std::string(argv[3]) + (name ? name : "/") + (name ? "" : paths[k])).c_str(),
                   width, height, 8, rows, nullptr);
    for (int y = 0; y < height; ++y) std::free(rows[y]);
    std::free(rows);
  }
  return 0;
}
