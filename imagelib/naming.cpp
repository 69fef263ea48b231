#include "imagelib/naming.h"

#include <cstdio>
#include <cstring>
#include <string>

static std::string Prefix;  // output directory and one slash
static std::string Path;
static int Digits;  // 0 under reference naming
static char **Reference;
static std::size_t NameOffset;

int DigitCount(int count) {
  int digits = 1;
  for (long long power = 10; power < count; power *= 10) ++digits;
  return digits;
}

void UseNumberedNaming(const char *directory, int count) {
  // The directory is copied, never used as a format, so any character in it is safe.
  Prefix = std::string(directory) + "/";
  Digits = DigitCount(count);
  Reference = nullptr;
}

void UseReferenceNaming(const char *directory, char **reference, const char *referenceDirectory) {
  Prefix = std::string(directory) + "/";
  Digits = 0;
  Reference = reference;
  NameOffset = std::strlen(referenceDirectory) + 1;  // and the slash
}

const char *SlicePath(int k) {
  Path = Prefix;
  if (Digits > 0) {
    char number[16];
    std::snprintf(number, sizeof number, "%0*d.tif", Digits, k);
    Path += number;
  } else {
    Path += Reference[k] + NameOffset;
  }
  return Path.c_str();
}
