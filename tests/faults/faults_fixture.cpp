/*
 * Prepares a directory of images for a test, runs programs on it and records its contents. SetUp
 * fills dir_ with pixels from Noise, which depend only on their arguments, so runs repeat exactly.
 * Snapshots taken before and after RunExpanded show what a program changed.
 */
#include "tests/faults/faults_fixture.h"

#include <sys/stat.h>

#include <string>

std::string Expand(std::string text, const std::string &dir) {
  // Each search restarts at the front of text, so dir must not itself contain "{T}".
  for (size_t at; (at = text.find("{T}")) != std::string::npos;) text.replace(at, 3, dir);
  return text;
}

// Keys are relative to root, so two directories with equal contents give equal snapshots.
static void AddToSnapshot(const std::string &root, const std::string &relative,
                          Snapshot *snapshot) {
  for (const std::string &name : ListDir(root + "/" + relative)) {
    const std::string path = relative.empty() ? name : relative + "/" + name;
    struct stat st;
    // lstat does not follow links, so a link back to a parent cannot cause endless recursion.
    if (lstat((root + "/" + path).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      (*snapshot)[path + "/"];
      AddToSnapshot(root, path, snapshot);
    } else if (S_ISREG(st.st_mode)) {
      (*snapshot)[path] = ReadBytes(root + "/" + path);
    } else {
      (*snapshot)[path + "@"];  // a link, a FIFO: its presence only
    }
  }
}

Snapshot TakeSnapshot(const std::string &dir) {
  Snapshot snapshot;
  AddToSnapshot(dir, "", &snapshot);
  return snapshot;
}

int Noise(int x, int y, int seed, int bps) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^
                    static_cast<std::uint32_t>(y) * 19349663u ^
                    static_cast<std::uint32_t>(seed) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  // Keeps the low bps bits: 1 gives 0 or 1, 16 gives 0 to 65535. The shift needs bps below 32.
  return static_cast<int>(h & ((1u << bps) - 1));
}

void FaultsFixture::SetUp() {
  AllowFailedAllocations();
  auto noise = [](int seed, int bps) {
    return MakeImage(kSize, kSize, bps,
                     [seed, bps](int x, int y) { return Noise(x, y, seed, bps); });
  };
  WriteImage(dir_ / "mask.tif", noise(1, 1));
  WriteImage(dir_ / "pot.tif", noise(2, 16));
  for (const char *stack : {"masks", "pots", "half"}) MakeDir(dir_ / stack);
  for (int k = 0; k < kSlices; ++k) {
    const std::string name = std::to_string(k) + ".tif";
    // Seeds 10 to 13 here and 20 to 23 below differ from 1 and 2 above.
    WriteImage(dir_ / ("masks/" + name), noise(10 + k, 1));
    WriteImage(dir_ / ("pots/" + name), noise(20 + k, 16));
    WriteImage(dir_ / ("half/" + name),
               MakeImage(kSize, kSize, 1, [k](int, int) { return k >= 2; }));
  }
}

RunResult FaultsFixture::RunExpanded(const std::string &program,
                                     const std::vector<std::string> &operands) {
  std::vector<std::string> expanded;
  for (const std::string &operand : operands) expanded.push_back(T(operand));
  RunResult r = RunProgram(program, expanded);
  // Tests compare standard error whole, so sanitizer warnings are removed first.
  r.err = WithoutSanitizerWarnings(r.err);
  return r;
}
