// The fatal error report: the message and a newline on standard error, exit status 1; and the
// library modules' report lines, each naming its subject in its module's form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <sys/resource.h>
#include <string>

#include "imagelib/error.h"
#include "tests/support/sanitizer.h"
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

struct ReportCase {
  const char *what;
  std::function<void()> report;
  const char *line;
};

// Every form byte for byte; a subject in parts is written as one, and nothing is a format.
TEST(ReportLineTest, WritesEachModulesFormAndExitsWithStatusOne) {
  const ReportCase cases[] = {
      {"reader or writer", [] { PathError({"a%s.tif"}, "bad magic number."); },
       "a%s.tif : bad magic number.\n"},
      {"directory and name",
       [] {
         PathError({"out", "/", "x.tif"}, "stray file in output directory.");
       },
       "out/x.tif : stray file in output directory.\n"},
      {"slice list", [] { SliceListError({"-"}, "unknown sorting option"); },
       "- : unknown sorting option.\n"},
      {"slice list prefix",
       [] {
         SliceListError({"50%d", "/"}, "no memory for paths");
       },
       "50%d/ : no memory for paths.\n"},
  };
  for (const ReportCase &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(c.report(), ::testing::ExitedWithCode(1), ::testing::Eq(std::string(c.line)));
  }
}

// A warning lets the run go on.
TEST(ReportLineTest, WarningAddsItsMarkAndReturns) {
  EXPECT_EXIT(
      {
        PathWarning("slice.tif", "LZW missing end of code");
        std::exit(7);
      },
      ::testing::ExitedWithCode(7),
      ::testing::Eq(std::string("slice.tif : LZW missing end of code (warning).\n")));
}

// Memory that runs out inside the standard library (a name in a list, a string) ends the run with
// the programs' own message, not an uncaught exception.
TEST(ErrorTest, MemoryThatRunsOutInTheLibraryIsReported) {
  if (kUnderSanitizer)
    GTEST_SKIP() << "an address-space limit breaks the sanitizer's own reservations";
  auto exhaust = [] {
    struct rlimit limit = {std::size_t(1) << 30, std::size_t(1) << 30};
    setrlimit(RLIMIT_AS, &limit);
    std::string names(std::size_t(2) << 30, 'x');
    std::printf("%c", names[0]);
  };
  EXPECT_EXIT(exhaust(), ::testing::ExitedWithCode(1),
              ::testing::Eq(std::string("memory allocation error.\n")));
}

}  // namespace
