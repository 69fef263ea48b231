#include "imagelib/rif.h"
#include <cstdio>
#include <cstdlib>
void ReadImageFile(const char *path, int *, int *, int *, SampleRows *, char **) {
  std::fprintf(stderr, "%s : reader not built yet.\n", path);
  std::exit(1);
}
