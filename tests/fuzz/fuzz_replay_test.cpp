// Every kept fuzzing input (the merged corpus, with the inputs of mended findings) replays through
// its harness, one process per input: the library either accepts it (status 0, warnings only) or
// rejects it with one fatal line (status 1), and never trips the harness's checks or a sanitizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

struct Harness {
  const char *name;
  const char *binary;
};
// Shown by its name where a test lists its cases.
void PrintTo(const Harness &c, std::ostream *os) { *os << c.name; }

const Harness kHarnesses[] = {{"rif", RIF_REPLAY}, {"csi", CSI_REPLAY}};

class FuzzReplay : public ::testing::TestWithParam<Harness> {
 protected:
  // A huge claimed image must end with the reader's allocation message, not with the sanitizer's
  // refusal of the block.
  void SetUp() override { AllowFailedAllocations(); }
};

TEST_P(FuzzReplay, EveryKeptInputEndsCleanly) {
  const Harness &harness = GetParam();
  std::vector<std::string> inputs;
  const std::string dir = std::string(FUZZ_INPUTS_DIR) + "/corpus/" + harness.name;
  for (const std::string &name : ListDir(dir)) inputs.push_back(dir + "/" + name);
  ASSERT_FALSE(inputs.empty()) << "no kept inputs for " << harness.name;
  for (const std::string &input : inputs) {
    SCOPED_TRACE(input);
    RunResult r = ::Run({harness.binary, input});
    ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
    EXPECT_EQ(r.out, "");
    std::vector<std::string> lines = Lines(WithoutSanitizerWarnings(r.err));
    if (r.status == 1) { ASSERT_FALSE(lines.empty()) << "rejected without a message"; }
    // Warnings may come first; a rejection adds exactly one fatal line, last.
    const size_t warnings = lines.size() - (r.status == 1 ? 1 : 0);
    for (size_t i = 0; i < warnings; ++i)
      EXPECT_TRUE(EndsWith(lines[i], " (warning).")) << lines[i];
    if (r.status == 1) {
      const std::string &fatal = lines.back();
      EXPECT_NE(fatal.find(" : "), std::string::npos) << fatal;
      EXPECT_TRUE(EndsWith(fatal, ".")) << fatal;
      EXPECT_FALSE(EndsWith(fatal, " (warning).")) << fatal;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzReplay, ::testing::ValuesIn(kHarnesses),
                         [](const ::testing::TestParamInfo<Harness> &info) {
                           return info.param.name;
                         });

}  // namespace
