#include "imagelib/csi.h"
#include <cstdio>
#include <cstdlib>
char **CheckSliceImages(const char *directory, const char *, int *, int *, int *, int *) {
  std::fprintf(stderr, "%s : slice list not built yet.\n", directory);
  std::exit(1);
}
