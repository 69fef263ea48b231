// The fatal error report: the message and a newline on standard error, exit status 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "imagelib/error.h"
#include "tests/support/testutil.h"

namespace {

struct ErrorCase {
  const char *message;
  const char *line;
};

TEST(ErrorTest, PrintsTheMessageUnchangedAndExitsWithStatusOne) {
  const ErrorCase cases[] = {
      {"bad block size.", "bad block size.\n"},
      {"", "\n"},
      {"usage : lpx_3d mask oldData iteration newData",
       "usage : lpx_3d mask oldData iteration newData\n"},
      {"50%s done %d%%", "50%s done %d%%\n"},  // not a format
  };
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EXIT(Error(c.message), ::testing::ExitedWithCode(1), ::testing::Eq(std::string(c.line)));
  }
}

// Output written before the report is still delivered, and the report adds nothing to it.
TEST(ErrorTest, FlushesStandardOutputBeforeExiting) {
  TempDir dir;
  const std::string out = dir / "stdout";
  EXPECT_EXIT(
      {
        if (!std::freopen(out.c_str(), "w", stdout)) std::_Exit(2);
        std::fputs("partial line without newline", stdout);
        Error("memory allocation error.");
      },
      ::testing::ExitedWithCode(1), ::testing::Eq(std::string("memory allocation error.\n")));
  EXPECT_EQ(ReadText(out), "partial line without newline");
}

}  // namespace
