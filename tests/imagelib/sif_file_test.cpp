// The writer as programs use it: the file it leaves, its two failures and a failed store, and what
// our reader and libtiff make of every kind of file it writes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "imagelib/rif.h"
#include "imagelib/sif.h"
#include "imagelib/store.h"
#include "imagelib/tiff_format.h"
#include "tests/imagelib/sif_tiff.h"
#include "tests/support/fixtures.h"
#include "tests/support/testutil.h"

namespace {

void StoreFile(const std::string &path, const Image &image, const char *description = nullptr) {
  RowsOf rows(image);
  StoreImageFile(path.c_str(), image.width, image.height, image.bps, rows.rows.data(), description);
}

::testing::Matcher<const std::string &> Line(const std::string &text) { return text + "\n"; }

std::string StackDirectory;

TEST(StoreImageFile, WritesTheCoreBytesAndReplacesAnOldFile) {
  TempDir dir;
  const std::string path = dir / "slice.tif";
  WriteBytes(path, Bytes(100000, 0xAB));
  const Image image = RandomImage(40, 30, 5, 1);
  StoreFile(path, image, "a description");
  EXPECT_TRUE(ReadBytes(path) == StoreInMemory(image, "a description"))
      << "an old longer file is truncated";
}

TEST(StoreImageFileDeathTest, PathThatCannotBeOpened) {
  TempDir dir;
  const std::string path = dir / "missing/slice.tif";
  const Image image = RandomImage(2, 2, 8, 2);
  EXPECT_EXIT(StoreFile(path, image), ::testing::ExitedWithCode(1),
              Line(path + " : file not stored."));
}

// A full disk: the store fails after the open, whether the bytes go out while the strips are
// encoded or only when the directory offset is rewritten and the file is closed.
TEST(StoreImageFileDeathTest, FullDiskIsReportedNotHidden) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  for (const Image &image : {RandomImage(1, 1, 1, 3), RandomImage(3000, 200, 16, 3)}) {
    SCOPED_TRACE(std::to_string(image.width) + " x " + std::to_string(image.height));
    EXPECT_EXIT(StoreFile("/dev/full", image), ::testing::ExitedWithCode(1),
                Line("/dev/full : file not stored."));
  }
}

// The header is completed last, by a step back: a device that can be positioned takes the image in
// place, a terminal, which cannot, is refused before any byte reaches it.
TEST(StoreImageFileDeathTest, DeviceIsWrittenOnlyWhereItCanBePositioned) {
  const Image image = RandomImage(3, 2, 8, 4);
  EXPECT_EXIT(
      {
        StoreFile("/dev/null", image);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Eq(std::string()));
  PseudoTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EXIT(StoreFile(terminal.path(), image), ::testing::ExitedWithCode(1),
              Line(terminal.path() + " : file not stored."));
  EXPECT_EQ(terminal.Received(), "");
}

// The strip table of a huge image cannot be allocated: reported before the file is touched.
TEST(StoreImageFileDeathTest, NoMemoryForTheStripTable) {
  if (kUnderSanitizer)
    GTEST_SKIP() << "an address-space limit breaks the sanitizer's own reservations";
  TempDir dir;
  const std::string path = dir / "huge.tif";
  auto storeHuge = [&] {
    struct rlimit limit = {std::size_t(1) << 30, std::size_t(1) << 30};
    setrlimit(RLIMIT_AS, &limit);
    // One row per strip and INT_MAX strips: 8 GiB of byte counts.
    StoreImageFile(path.c_str(), 8193, INT_MAX, 8, nullptr, nullptr);
  };
  EXPECT_EXIT(storeHuge(), ::testing::ExitedWithCode(1), Line(path + " : no allocatable memory."));
  EXPECT_FALSE(FileExists(path));
}

// A stack is one store: its slices stay under temporaries, which no listing takes for slices,
// until the commit gives them all their names at once.
const char *StackSlicePath(int k) {
  static std::string path;
  path = StackDirectory + "/" + std::to_string(k) + ".tif";
  return path.c_str();
}

TEST(StoreImageFile, StackSlicesTakeTheirNamesAtTheCommit) {
  TempDir dir;
  StackDirectory = dir.path();
  WriteBytes(dir / "1.tif", Bytes(10, 0xAB));
  const Image image = RandomImage(7, 5, 12, 4);
  BeginStackStore(StackDirectory.c_str(), 3, StackSlicePath);
  for (int k = 0; k < 3; ++k) StoreFile(StackSlicePath(k), image);
  const std::vector<std::string> staged = ListDir(dir.path());
  ASSERT_EQ(staged.size(), 4u);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(IsStoreTemporary(staged[k].c_str())) << staged[k];
  EXPECT_EQ(staged[3], "1.tif");
  EXPECT_TRUE(ReadBytes(dir / "1.tif") == Bytes(10, 0xAB));
  CommitStackStore();
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"0.tif", "1.tif", "2.tif"}));
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(ReadBytes(StackSlicePath(k)) == StoreInMemory(image));
}

// Images that exercise every part of the format: each depth, strips of one, two and many rows, the
// two arrays, a table clear and the wider end code.
std::vector<Image> Collection() {
  std::vector<Image> images;
  for (int bps = 1; bps <= 16; ++bps) {
    const int wide = 8192 * 8 / bps;  // R 8192: one row per strip; R 4096: two
    for (int width : {1, 37, wide / 2, wide / 2 + 1, wide, wide + 1})
      images.push_back(RandomImage(width, width > 37 ? 3 : 300, bps, 31u * bps + width));
  }
  images.push_back(RandomImage(5000, 3, 16, 5));  // arrays after one-row strips
  images.push_back(RandomImage(8192, 2, 8, 6));   // clear codes inside the strips
  Image stairs{254, 1, 8, {}};
  for (int i = 0; i < 254; ++i) stairs.samples.push_back(static_cast<std::uint16_t>(i));
  images.push_back(stairs);  // end code one bit wider than the last code
  return images;
}

std::string Name(const Image &image) {
  return std::to_string(image.width) + "x" + std::to_string(image.height) + "at" +
         std::to_string(image.bps);
}

TEST(StoreImageRoundTrip, OurReaderGetsEverySampleBackWithoutWarning) {
  TempDir dir;
  for (const Image &image : Collection()) {
    SCOPED_TRACE(Name(image));
    const std::string path = dir / (Name(image) + ".tif");
    StoreFile(path, image);
    ::testing::internal::CaptureStderr();
    const Image back = ReadImage(path);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(back == image);
  }
}

TEST(StoreImageRoundTrip, OurReaderGetsTheDescriptionBack) {
  TempDir dir;
  const Image image = RandomImage(5, 4, 3, 12);
  for (const char *text : {"", "abc", "abcd", "a description with an odd length"}) {
    SCOPED_TRACE(text);
    const std::string path = dir / "described.tif";
    StoreFile(path, image, text);
    char *description = nullptr;
    ReadImageFile(path.c_str(), nullptr, nullptr, nullptr, nullptr, &description);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(std::string(description), text);
    std::free(description);
  }
}

std::string FindTool(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// libtiff, a second implementation, reads every file without a word on standard error and, copied
// uncompressed, gives back the same samples.
TEST(StoreImageLibtiff, ReadsEveryFileAndGetsTheSameSamples) {
  const std::string tiffinfo = FindTool("tiffinfo"), tiffdump = FindTool("tiffdump"),
                    tiffcp = FindTool("tiffcp");
  if (tiffinfo.empty() || tiffdump.empty() || tiffcp.empty())
    GTEST_SKIP() << "libtiff tools not installed";
  TempDir dir;
  std::vector<Image> images = Collection();
  images.push_back(RandomImage(300, 70, 8, 9));
  for (std::size_t i = 0; i < images.size(); ++i) {
    const Image &image = images[i];
    const char *description = i + 1 == images.size() ? "a description of odd length" : nullptr;
    SCOPED_TRACE(Name(image));
    const std::string ours = dir / (Name(image) + ".tif"),
                      plain = dir / (Name(image) + "-plain.tif");
    StoreFile(ours, image, description);
    for (const std::vector<std::string> &command : {std::vector<std::string>{tiffinfo, "-D", ours},
                                                    {tiffdump, ours},
                                                    {tiffcp, "-c", "none", ours, plain}}) {
      const RunResult run = ::Run(command);
      EXPECT_EQ(run.status, 0) << command[0];
      EXPECT_EQ(run.err, "") << command[0];
    }
    if (description) {
      EXPECT_NE(::Run({tiffinfo, ours}).out.find(description), std::string::npos);
    }
    const Bytes copy = ReadBytes(plain);
    EXPECT_EQ(ParseTiff(copy).Value(tiff::kCompression), std::uint32_t{tiff::kNone});
    EXPECT_TRUE(DecodeImage(copy) == image);
  }
}

}  // namespace
