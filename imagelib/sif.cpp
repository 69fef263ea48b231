#include "imagelib/sif.h"
#include <cstdio>
#include <cstdlib>
void StoreImageFile(const char *path, int, int, int, SampleRows, const char *) {
  std::fprintf(stderr, "%s : writer not built yet.\n", path);
  std::exit(1);
}
