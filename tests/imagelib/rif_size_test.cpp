// Files that claim huge images: the reader fails with its own message, without crashing and
// without first allocating memory for rows that the file cannot fill.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

#include "tests/imagelib/rif_fixture.h"
#include "tests/support/testutil.h"
#include "tests/support/tiff_builder.h"

// Under the address sanitizer: an allocation that cannot be served comes back as null, as it does
// without the sanitizer, so that the reader reports it; and neither the leak check at exit nor the
// poisoning of freed blocks walks the gigabytes that a huge claim reserves but never touches.
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1:detect_leaks=0:poison_heap=0";
}

namespace {

// The reader's line, after at most one line in which the address sanitizer, when built in, says
// that it returned null for an allocation.
class FatalLineMatcher : public ::testing::MatcherInterface<const std::string &> {
 public:
  explicit FatalLineMatcher(std::string line) : line_(std::move(line)) {}
  bool MatchAndExplain(const std::string &err, ::testing::MatchResultListener *) const override {
    if (err == line_) return true;
    const size_t warning = err.find("==WARNING: AddressSanitizer failed to allocate 0x");
    const size_t end = err.find('\n');
    return err.compare(0, 2, "==") == 0 && warning != std::string::npos && warning < end &&
           err.substr(end + 1) == line_;
  }
  void DescribeTo(std::ostream *os) const override { *os << "is the line " << line_; }

 private:
  std::string line_;
};

class RifSizeTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(RifSizeTest, HugeClaimsFail) {
  struct Case {
    const char *name;
    std::uint32_t width, height, rps;
    std::uint32_t stripBytes;
    const char *message;
  } cases[] = {
      {"65535 x 65535, data runs out", 65535, 65535, 65535, 0xffffffffu, "unexpected end of file."},
      {"1 x 10^8, data runs out", 1, 100000000, 100000000, 0xffffffffu, "unexpected end of file."},
      {"1 x 10^8, strip too short", 1, 100000000, 100000000, 4, "too few codes."},
      {"(2^31 - 1) x 1, data runs out", 0x7fffffff, 1, 1, 0xffffffffu, "unexpected end of file."},
      // Each row costs its pointer and the allocator's bookkeeping: far beyond any memory here.
      {"1 x (2^31 - 1)", 1, 0x7fffffff, 0x7fffffff, 0xffffffffu, "no allocatable memory for cell."},
      {"(2^31 - 1) x (2^31 - 1)", 0x7fffffff, 0x7fffffff, 0x7fffffff, 0xffffffffu,
       "no allocatable memory for cell."},
      // 10^8 strips: the offset table lies past the end of the file.
      {"strip tables of 10^8 entries", 1, 100000000, 1, 0, "unexpected end of file."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TiffFixture f(1, 1, 8, {{1, 2, 3, 4, 5, 6, 7, 8}});
    f.tags[tiff::kImageWidth] = Long(c.width);
    f.tags[tiff::kImageLength] = Long(c.height);
    f.tags[tiff::kRowsPerStrip] = Long(c.rps);
    if (c.rps == c.height) {
      f.tags[tiff::kStripByteCounts] = Long(c.stripBytes);
    } else {
      const std::uint32_t strips = (c.height + c.rps - 1) / c.rps;
      f.tags[tiff::kStripOffsets] = Raw(tiff::kLong, strips, {8, 0, 0, 0});
      f.tags[tiff::kStripByteCounts] = Raw(tiff::kLong, strips, {8, 0, 0, 0});
    }
    const std::string path = dir / "huge.tif";
    WriteBytes(path, f.Build());
    ASSERT_LT(ReadBytes(path).size(), 200u);
    EXPECT_EXIT(ReadAll(path, true, true), ::testing::ExitedWithCode(1),
                ::testing::MakeMatcher(new FatalLineMatcher(FatalLine(path, c.message))));
  }
}

}  // namespace
