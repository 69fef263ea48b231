// Fuzz harness for the slice list: one input file describes a slice stack, which the harness lays
// out in the scratch directory, lists with CheckSliceImages and then reads slice by slice as a 3D
// program does.
//
// Input form (the seeds use it, and the dictionary knows its marker):
//   spec '\n' ( "\n@slice@" name '\n' bytes )*
// The spec is passed as given ("-" lists the directory in byte-wise order; "--n", "--r", "--rn"
// sort otherwise; "-a b" names slices inline; a spec without a dash names a name file, e.g.
// "s/list" for a part named "list"). A name is reduced to a file name; a name ending in '/' makes a
// subdirectory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "imagelib/csi.h"
#include "imagelib/rif.h"
#include "tests/fuzz/harness.h"

namespace {

const char kMarker[] = "\n@slice@";
constexpr size_t kMaxParts = 64;
constexpr size_t kMaxName = 64;
constexpr size_t kMaxSpec = 256;

std::string ReadInput(const char *path) {
  FILE *in = std::fopen(path, "rb");
  REQUIRE(in != nullptr);
  std::string data;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) data.append(buffer, n);
  std::fclose(in);
  return data;
}

// Letters, digits and the characters the numeric sorts look at; anything else becomes '_'.
std::string FileName(const std::string &raw, std::set<std::string> *taken) {
  std::string name;
  for (char c : raw.substr(0, kMaxName)) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '-' || c == '+' || c == '_';
    name += keep ? c : '_';
  }
  if (name.empty() || name == "." || name == "..") name = "_" + name;
  std::string unique = name;
  for (int k = 1; taken->count(unique); ++k) unique = name + "_" + std::to_string(k);
  taken->insert(unique);
  return unique;
}

void WriteFile(const std::string &path, const std::string &bytes) {
  FILE *out = std::fopen(path.c_str(), "wb");
  REQUIRE(out != nullptr);
  REQUIRE(std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size());
  REQUIRE(std::fclose(out) == 0);
}

// Lays out the stack in s/ under the current (scratch) directory and returns the spec.
std::string LayOut(const std::string &data, std::vector<std::string> *files) {
  size_t newline = data.find('\n');
  std::string spec = data.substr(0, newline);
  spec = spec.substr(0, std::min(spec.find('\0'), kMaxSpec));
  REQUIRE(mkdir("s", 0755) == 0);
  std::set<std::string> taken;
  size_t at = data.find(kMarker);
  for (size_t parts = 0; at != std::string::npos && parts < kMaxParts; ++parts) {
    size_t begin = at + std::strlen(kMarker);
    size_t next = data.find(kMarker, begin);
    std::string part =
        data.substr(begin, next == std::string::npos ? std::string::npos : next - begin);
    size_t end_of_name = part.find('\n');
    std::string raw = part.substr(0, end_of_name);
    std::string bytes = end_of_name == std::string::npos ? "" : part.substr(end_of_name + 1);
    bool directory = !raw.empty() && raw.back() == '/';
    std::string name = FileName(directory ? raw.substr(0, raw.size() - 1) : raw, &taken);
    if (directory) {
      REQUIRE(mkdir(("s/" + name).c_str(), 0755) == 0);
    } else {
      WriteFile("s/" + name, bytes);
      files->push_back(name);
    }
    at = next;
  }
  return spec;
}

}  // namespace

void FuzzOne(const char *path) {
  // Static, so that an exit of the library that jumps past this frame leaves nothing allocated.
  static std::string data, spec;
  static std::vector<std::string> files;
  data = ReadInput(path);
  files.clear();
  spec = LayOut(data, &files);

  const int descriptors = harness::LowestFreeDescriptor();
  int width = 0, height = 0, count = 0, bps = 0;
  char **list = CheckSliceImages("s", spec.c_str(), &width, &height, &count, &bps);
  REQUIRE(list != nullptr && count >= 1);
  REQUIRE(width >= 1 && height >= 1 && bps >= 1 && bps <= 16);
  REQUIRE(harness::LowestFreeDescriptor() == descriptors);

  // Every path is the operand, a slash and a name; "-" gives every file once, in byte-wise order (a
  // subdirectory would have failed as an unreadable slice).
  for (int k = 0; k < count; ++k) {
    REQUIRE(list[k] != nullptr && std::strncmp(list[k], "s/", 2) == 0);
    if (spec == "-" && k > 0) REQUIRE(std::strcmp(list[k - 1], list[k]) < 0);
  }
  if (spec == "-") {
    std::vector<std::string> names = files;
    std::sort(names.begin(), names.end());
    REQUIRE(names.size() == static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) REQUIRE(names[k] == list[k] + 2);
  }

  // The maxima are those of the headers, and then every slice is read whole, one after another, as
  // the 3D programs do; the decoders' state carries over from one file to the next.
  int max_width = 0, max_height = 0, max_bps = 0;
  for (int k = 0; k < count; ++k) {
    int w = 0, h = 0, b = 0;
    ReadImageFile(list[k], &w, &h, &b, nullptr, nullptr);
    max_width = std::max(max_width, w);
    max_height = std::max(max_height, h);
    max_bps = std::max(max_bps, b);
  }
  REQUIRE(max_width == width && max_height == height && max_bps == bps);
  for (int k = 0; k < count; ++k) {
    int w = 0, h = 0, b = 0;
    RowWiseImage rows = nullptr;
    ReadImageFile(list[k], &w, &h, &b, &rows, nullptr);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) REQUIRE(rows[y][x] < (1u << b));
    FreeRowWiseImage(rows, h);
  }
  REQUIRE(harness::LowestFreeDescriptor() == descriptors);

  for (int k = 0; k < count; ++k) std::free(list[k]);
  std::free(list);
}
