// Malformed input never crashes, hangs or reads out of bounds: small valid files in every encoding
// the reader accepts are truncated and mutated (deterministically, fixed seeds), and each result
// goes through the reader harness, one process per input. Each must end with status 0, or status 1
// with exactly one fatal line naming the input, after any warnings. The count of distinct messages
// reached keeps the test from quietly degrading into feeding the reader inputs it rejects at the
// first byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/testutil.h"
#include "tests/support/tiff_builder.h"

namespace {

const char kTiffcp[] = "/usr/bin/tiffcp";
const char kTimeout[] = "/usr/bin/timeout";
// Far above what any of these small inputs needs, even under the sanitizers; a hang ends here.
const char kTimeLimitSeconds[] = "60";
const int kMutationsPerSource = 48;
const size_t kTruncationsBeyondHead = 12;  // lengths spread over the rest of the file
const size_t kHead = 64;                   // every length up to this one
// Distinct fatal messages the inputs of each source must reach: the header and directory checks
// alone give more than this, so fewer means the inputs stopped getting past the first checks.
const size_t kMinDistinctFatal = 8;

std::uint16_t Pattern(int x, int y, int bps) {
  const unsigned mask = (1u << bps) - 1;
  return static_cast<std::uint16_t>(
      (x * 7u + y * 13u + (static_cast<unsigned>(x * y) % 5u) * 977u) & mask);
}

std::vector<std::uint16_t> Samples(int width, int height, int bps) {
  std::vector<std::uint16_t> samples;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) samples.push_back(Pattern(x, y, bps));
  return samples;
}

// Our own writer's LZW file.
Bytes WrittenLzw(const TempDir &dir, int width, int height, int bps) {
  const std::string path = dir / "source.tif";
  WriteImage(path,
             MakeImage(width, height, bps, [bps](int x, int y) { return Pattern(x, y, bps); }));
  return ReadBytes(path);
}

// PackBits: runs of 2 to 128 equal bytes, literals of up to 128 bytes; `noop` adds the header 0x80,
// which decoders skip, in front of every strip.
Bytes PackBits(const Bytes &raw, bool noop) {
  Bytes out;
  if (noop) out.push_back(0x80);
  size_t i = 0;
  while (i < raw.size()) {
    size_t run = 1;
    while (i + run < raw.size() && run < 128 && raw[i + run] == raw[i]) ++run;
    if (run >= 2) {
      out.push_back(static_cast<std::uint8_t>(257 - run));
      out.push_back(raw[i]);
      i += run;
      continue;
    }
    size_t start = i, count = 0;
    while (i < raw.size() && count < 128 && !(i + 1 < raw.size() && raw[i + 1] == raw[i]))
      ++i, ++count;
    if (count == 0) ++i, ++count;  // a lone byte before a run
    out.push_back(static_cast<std::uint8_t>(count - 1));
    out.insert(out.end(), raw.begin() + start, raw.begin() + start + count);
  }
  return out;
}

Bytes PackBitsTiff(int width, int height, int bps, int rps, bool bigEndian, bool withDescription) {
  const std::vector<std::uint16_t> samples = Samples(width, height, bps);
  std::vector<Bytes> strips;
  for (int y0 = 0; y0 < height; y0 += rps) {
    Bytes raw;
    for (int y = y0; y < height && y < y0 + rps; ++y) {
      Bytes row = PackRow(samples.data() + static_cast<size_t>(y) * width, width, bps, bigEndian);
      raw.insert(raw.end(), row.begin(), row.end());
    }
    strips.push_back(PackBits(raw, !withDescription));
  }
  TiffBuilder b(bigEndian);
  b.LongEntry(tiff::kImageWidth, width).LongEntry(tiff::kImageLength, height);
  b.ShortEntry(tiff::kBitsPerSample, bps).ShortEntry(tiff::kCompression, tiff::kPackBits);
  b.ShortEntry(tiff::kPhotometric, 1);
  if (withDescription) b.AsciiEntry(tiff::kImageDescription, "packbits source image");
  b.Strips(strips);
  b.ShortEntry(tiff::kSamplesPerPixel, 1).LongEntry(tiff::kRowsPerStrip, rps);
  b.ShortEntry(tiff::kPlanarConfiguration, 1);
  return b.Build();
}

// libtiff's own LZW with horizontal differencing; empty when tiffcp is not installed.
Bytes TiffcpLzwPredictor(const TempDir &dir, int width, int height, int bps, bool bigEndian,
                         int rps) {
  if (access(kTiffcp, X_OK) != 0) return {};
  const std::string in = dir / "plain.tif", out = dir / "source.tif";
  WriteBytes(in, UncompressedTiff(width, height, bps, Samples(width, height, bps), bigEndian));
  std::vector<std::string> argv{
      kTiffcp, "-c", "lzw:2", bigEndian ? "-B" : "-L", "-r", std::to_string(rps), in, out};
  RunResult r = ::Run(argv);
  if (r.status != 0) throw std::runtime_error("tiffcp failed: " + r.err);
  return ReadBytes(out);
}

struct Source {
  const char *name;
  std::function<Bytes(const TempDir &)> make;
};

const Source kSources[] = {
    {"lzw1", [](const TempDir &d) { return WrittenLzw(d, 45, 13, 1); }},
    {"lzw8", [](const TempDir &d) { return WrittenLzw(d, 23, 11, 8); }},
    {"lzw12", [](const TempDir &d) { return WrittenLzw(d, 9, 7, 12); }},
    // A row of 4200 bytes: one row per strip, three strips.
    {"lzw16_strips", [](const TempDir &d) { return WrittenLzw(d, 2100, 3, 16); }},
    {"raw8_le",
     [](const TempDir &) { return UncompressedTiff(13, 7, 8, Samples(13, 7, 8), false, 2); }},
    {"raw16_be",
     [](const TempDir &) { return UncompressedTiff(11, 8, 16, Samples(11, 8, 16), true, 3); }},
    {"raw12_le",
     [](const TempDir &) { return UncompressedTiff(7, 5, 12, Samples(7, 5, 12), false); }},
    {"raw1_be",
     [](const TempDir &) { return UncompressedTiff(21, 6, 1, Samples(21, 6, 1), true, 4); }},
    {"packbits8_le", [](const TempDir &) { return PackBitsTiff(17, 9, 8, 4, false, true); }},
    {"packbits4_be", [](const TempDir &) { return PackBitsTiff(15, 6, 4, 6, true, false); }},
    {"tiffcp_lzw2_8_le",
     [](const TempDir &d) { return TiffcpLzwPredictor(d, 19, 10, 8, false, 4); }},
    {"tiffcp_lzw2_16_be",
     [](const TempDir &d) { return TiffcpLzwPredictor(d, 12, 7, 16, true, 7); }},
};

void PrintTo(const Source &source, std::ostream *os) { *os << source.name; }

struct Case {
  std::string what;  // how it was derived from the source, enough to make it again
  Bytes bytes;
};

std::string Hex(unsigned v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}

// Where the directory lies, so that many mutations land in the header and the directory.
struct Layout {
  bool big = false;
  size_t dir = 0, entries = 0;
};

unsigned Get(const Bytes &b, size_t at, int size, bool big) {
  unsigned v = 0;
  for (int i = 0; i < size; ++i) {
    unsigned byte = at + i < b.size() ? b[at + i] : 0;
    v |= big ? byte << (8 * (size - 1 - i)) : byte << (8 * i);
  }
  return v;
}

void Put(Bytes &b, size_t at, int size, bool big, unsigned v) {
  for (int i = 0; i < size; ++i)
    if (at + i < b.size())
      b[at + i] = static_cast<std::uint8_t>(big ? v >> (8 * (size - 1 - i)) : v >> (8 * i));
}

Layout Locate(const Bytes &b) {
  Layout l;
  l.big = b.size() > 1 && b[0] == 'M';
  l.dir = Get(b, 4, 4, l.big);
  l.entries = l.dir + 2 <= b.size() ? Get(b, l.dir, 2, l.big) : 0;
  if (l.dir + 2 + 12 * l.entries > b.size()) l.entries = 0;
  return l;
}

class Mutator {
 public:
  Mutator(const Bytes &source, std::uint32_t seed)
      : source_(source), layout_(Locate(source)), rng_(seed) {}

  Case Next() {
    Case c{"", source_};
    switch (Below(10)) {
      case 0:
      case 1:
      case 2:
      case 3: ByteChange(c); break;
      case 4: {
        const unsigned n = 2 + Below(5);
        for (unsigned i = 0; i < n; ++i) ByteChange(c);
        break;
      }
      case 5:
      case 6: EntryValue(c); break;
      case 7: EntryTypeCountOrTag(c); break;
      case 8: Insert(c); break;
      default: Delete(c); break;
    }
    return c;
  }

 private:
  unsigned Below(unsigned n) { return static_cast<unsigned>(rng_() % n); }

  // A position biased towards the header and the directory.
  size_t Position(const Bytes &b) {
    const unsigned where = Below(10);
    if (where < 3) return Below(8);
    if (where < 8 && layout_.entries > 0)
      return layout_.dir + Below(static_cast<unsigned>(2 + 12 * layout_.entries + 4));
    return Below(static_cast<unsigned>(b.size()));
  }

  void ByteChange(Case &c) {
    const size_t at = std::min(Position(c.bytes), c.bytes.size() - 1);
    switch (Below(4)) {
      case 0: c.bytes[at] = static_cast<std::uint8_t>(Below(256)); break;
      case 1: c.bytes[at] = 0x00; break;
      case 2: c.bytes[at] = 0xFF; break;
      default: c.bytes[at] ^= static_cast<std::uint8_t>(1u << Below(8)); break;
    }
    c.what += "byte " + Hex(static_cast<unsigned>(at)) + " := " + Hex(c.bytes[at]) + "; ";
  }

  unsigned Interesting(size_t size) {
    const unsigned values[] = {0,      1,       2,          3,           4,          7,      8,
                               15,     16,      17,         255,         256,        0x7FFF, 0x8000,
                               0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    const unsigned pick = Below(sizeof values / sizeof values[0] + 4);
    if (pick < sizeof values / sizeof values[0]) return values[pick];
    switch (pick - sizeof values / sizeof values[0]) {
      case 0: return static_cast<unsigned>(size);
      case 1: return static_cast<unsigned>(size - 1);
      case 2: return static_cast<unsigned>(size + 1);
      default: return static_cast<unsigned>(rng_());
    }
  }

  size_t Entry() { return layout_.dir + 2 + 12 * Below(static_cast<unsigned>(layout_.entries)); }

  // A value field as SHORT (first two bytes) or as LONG.
  void EntryValue(Case &c) {
    if (layout_.entries == 0) return ByteChange(c);
    const size_t entry = Entry();
    const int size = Below(2) ? 2 : 4;
    const unsigned v = Interesting(c.bytes.size()) & (size == 2 ? 0xFFFFu : 0xFFFFFFFFu);
    Put(c.bytes, entry + 8, size, layout_.big, v);
    c.what += "entry at " + Hex(static_cast<unsigned>(entry)) + " (tag " +
              std::to_string(Get(source_, entry, 2, layout_.big)) + ") value as " +
              (size == 2 ? "SHORT" : "LONG") + " := " + Hex(v) + "; ";
  }

  void EntryTypeCountOrTag(Case &c) {
    if (layout_.entries == 0) return ByteChange(c);
    const size_t entry = Entry();
    const std::string head = "entry at " + Hex(static_cast<unsigned>(entry)) + " (tag " +
                             std::to_string(Get(source_, entry, 2, layout_.big)) + ") ";
    switch (Below(3)) {
      case 0: {
        const unsigned type = Below(14);
        Put(c.bytes, entry + 2, 2, layout_.big, type);
        c.what += head + "type := " + std::to_string(type) + "; ";
        break;
      }
      case 1: {
        const unsigned count = Interesting(c.bytes.size());
        Put(c.bytes, entry + 4, 4, layout_.big, count);
        c.what += head + "count := " + Hex(count) + "; ";
        break;
      }
      default: {
        const unsigned tags[] = {tiff::kImageWidth,
                                 tiff::kImageLength,
                                 tiff::kBitsPerSample,
                                 tiff::kCompression,
                                 tiff::kPhotometric,
                                 tiff::kFillOrder,
                                 tiff::kImageDescription,
                                 tiff::kStripOffsets,
                                 tiff::kSamplesPerPixel,
                                 tiff::kRowsPerStrip,
                                 tiff::kStripByteCounts,
                                 tiff::kPlanarConfiguration,
                                 tiff::kPredictor,
                                 0,
                                 0xFFFF};
        const unsigned tag = tags[Below(sizeof tags / sizeof tags[0])];
        Put(c.bytes, entry, 2, layout_.big, tag);
        c.what += head + "tag := " + std::to_string(tag) + "; ";
        break;
      }
    }
  }

  void Insert(Case &c) {
    const size_t at = Position(c.bytes);
    const unsigned n = 1 + Below(4);
    std::string inserted;
    for (unsigned i = 0; i < n; ++i) {
      const unsigned byte = Below(256);
      c.bytes.insert(c.bytes.begin() + at + i, static_cast<std::uint8_t>(byte));
      inserted += " " + Hex(byte);
    }
    c.what += "bytes" + inserted + " inserted at " + Hex(static_cast<unsigned>(at)) + "; ";
  }

  void Delete(Case &c) {
    const size_t at = std::min(Position(c.bytes), c.bytes.size() - 1);
    const size_t n = std::min<size_t>(1 + Below(4), c.bytes.size() - at);
    c.bytes.erase(c.bytes.begin() + at, c.bytes.begin() + at + n);
    c.what += std::to_string(n) + " bytes deleted at " + Hex(static_cast<unsigned>(at)) + "; ";
  }

  const Bytes &source_;
  Layout layout_;
  std::mt19937 rng_;
};

// Every length up to kHead, then a spread over the rest, and one byte short of the whole file.
std::vector<Case> Truncations(const Bytes &source) {
  std::set<size_t> lengths;
  for (size_t n = 0; n < source.size() && n <= kHead; ++n) lengths.insert(n);
  if (source.size() > kHead + 1) {
    const size_t span = source.size() - 1 - kHead;
    for (size_t i = 1; i <= kTruncationsBeyondHead; ++i)
      lengths.insert(kHead + span * i / kTruncationsBeyondHead);
  }
  if (!source.empty()) lengths.insert(source.size() - 1);
  std::vector<Case> cases;
  for (size_t n : lengths)
    cases.push_back({"truncated to " + std::to_string(n) + " bytes",
                     Bytes(source.begin(), source.begin() + n)});
  return cases;
}

// A seed from the source's name, so adding a source changes no other source's inputs.
std::uint32_t Seed(const std::string &name) {
  std::uint32_t h = 2166136261u;
  for (unsigned char ch : name) h = (h ^ ch) * 16777619u;
  return h;
}

bool StartsWith(const std::string &text, const std::string &head) {
  return text.compare(0, head.size(), head) == 0;
}

// What is wrong with one run of the harness, or "" when it ended as promised. Messages reached go
// into `fatal` and `warnings` without the path.
std::string Judge(const RunResult &r, const std::string &path, std::set<std::string> &fatal,
                  std::set<std::string> &warnings) {
  if (r.status == 124 || r.status == 137)
    return "did not finish within " + std::string(kTimeLimitSeconds) + " s";
  if (r.status != 0 && r.status != 1) return "status " + std::to_string(r.status);
  if (!r.out.empty()) return "wrote on standard output: " + r.out;
  const std::vector<std::string> lines = Lines(WithoutSanitizerWarnings(r.err));
  const std::string prefix = path + " : ";
  const size_t warningCount = lines.size() - (r.status == 1 && !lines.empty() ? 1 : 0);
  for (size_t i = 0; i < warningCount; ++i) {
    if (!StartsWith(lines[i], prefix) || !EndsWith(lines[i], " (warning)."))
      return "a line before the last is not a warning: " + lines[i];
    warnings.insert(lines[i].substr(prefix.size()));
  }
  if (r.status == 0) return "";
  if (lines.empty()) return "status 1 without a message";
  const std::string &last = lines.back();
  if (!StartsWith(last, prefix) || !EndsWith(last, ".") || EndsWith(last, " (warning).") ||
      last.size() == prefix.size() + 1)
    return "not a fatal line for this input: " + last;
  fatal.insert(last.substr(prefix.size()));
  return "";
}

class Mutation : public ::testing::TestWithParam<Source> {
 protected:
  // A mutated size can claim a huge image: that must end with the reader's allocation message, not
  // with the sanitizer's refusal of the block.
  void SetUp() override { AllowFailedAllocations(); }
};

TEST_P(Mutation, TruncatedAndMutatedInputsEndCleanly) {
  const Source &source = GetParam();
  TempDir dir;
  const Bytes original = source.make(dir);
  if (original.empty()) GTEST_SKIP() << "source needs " << kTiffcp;
  ASSERT_GE(original.size(), 8u);

  std::vector<Case> cases = Truncations(original);
  const size_t truncations = cases.size();
  Mutator mutator(original, Seed(source.name));
  for (int i = 0; i < kMutationsPerSource; ++i) {
    Case c = mutator.Next();
    c.what = "mutation " + std::to_string(i) + ": " + c.what;
    cases.push_back(std::move(c));
  }
  // The unchanged source first: it must be read without a word.
  cases.insert(cases.begin(), Case{"unchanged", original});

  const std::string file = dir / "input.tif";
  WriteBytes(file, original);
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(file.c_str(), resolved), nullptr);
  const std::string path = resolved;  // the harness names the input by its real path

  const bool limited = access(kTimeout, X_OK) == 0;
  std::set<std::string> fatal, warnings;
  int failures = 0;
  for (const Case &c : cases) {
    WriteBytes(file, c.bytes);
    std::vector<std::string> argv{RIF_REPLAY, file};
    if (limited) argv.insert(argv.begin(), {kTimeout, "-s", "KILL", kTimeLimitSeconds});
    const RunResult r = ::Run(argv);
    std::string problem = Judge(r, path, fatal, warnings);
    if (c.what == "unchanged" && problem.empty() && (r.status != 0 || !r.err.empty()))
      problem = "the valid source was not read cleanly";
    if (problem.empty()) continue;
    const std::string kept =
        "mutation-failure-" + std::string(source.name) + "-" + std::to_string(failures) + ".tif";
    WriteBytes(kept, c.bytes);  // in the test's working directory, to replay with rif_replay
    ADD_FAILURE() << "source " << source.name << ", " << c.what << " (" << c.bytes.size()
                  << " bytes, kept as " << kept << " in the test's working directory): " << problem
                  << "\nstandard error:\n"
                  << r.err;
    if (++failures == 10) break;
  }

  std::cout << "[ summary  ] " << source.name << ": " << cases.size() << " inputs (" << truncations
            << " truncations, " << kMutationsPerSource << " mutations), " << fatal.size()
            << " distinct fatal messages, " << warnings.size() << " distinct warnings\n";
  for (const std::string &m : fatal) std::cout << "               fatal   " << m << "\n";
  for (const std::string &m : warnings) std::cout << "               warning " << m << "\n";
  RecordProperty("inputs", static_cast<int>(cases.size()));
  RecordProperty("distinct_fatal_messages", static_cast<int>(fatal.size()));
  RecordProperty("distinct_warnings", static_cast<int>(warnings.size()));
  EXPECT_GE(fatal.size(), kMinDistinctFatal)
      << "the inputs of " << source.name << " no longer reach the reader's checks";
}

INSTANTIATE_TEST_SUITE_P(Sources, Mutation, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<Source> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
