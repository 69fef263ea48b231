// tictoc is run as a user runs it: operands straight from argv, no shell of our own in between.
#include <gtest/gtest.h>

#include <regex>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

// The elapsed-time line: "%7.6lf\n" of a time that may come out negative if the clock steps back.
const std::regex kTimeLine("-?[0-9]+\\.[0-9]{6}\n");

// Splits stderr into what the command wrote and the last line, tictoc's own.
void SplitTimeLine(const std::string &err, std::string *before, std::string *time_line) {
  ASSERT_FALSE(err.empty());
  ASSERT_EQ(err.back(), '\n');
  size_t start = err.find_last_of('\n', err.size() - 2);
  start = start == std::string::npos ? 0 : start + 1;
  *before = err.substr(0, start);
  *time_line = err.substr(start);
}

struct JoinCase {
  const char *name;
  std::vector<std::string> operands;
  const char *expected_out;
};
// Shown by its name where a test lists its cases.
void PrintTo(const JoinCase &c, std::ostream *os) { *os << c.name; }

// Each case shows how the joined text reached the interpreter.
const JoinCase kJoinCases[] = {
    {"SingleBlanks", {"echo", "a", "b"}, "a b\n"},
    // Inside the quotes the interpreter keeps both blanks that the empty operand left.
    {"EmptyOperandLeavesTwoBlanks", {"echo", "'a", "", "b'"}, "a  b\n"},
    {"EmptyOperandsAtTheEnds", {"printf", "'<%s>'", "'", "x", "'"}, "< x >"},
    // Unquoted, so the interpreter splits the operand at its blank.
    {"BlankInsideOperandSplits", {"printf", "[%s]", "a b"}, "[a][b]"},
    {"SpecialCharactersPassThrough", {"echo x;", "echo", "$((6*7))"}, "x\n42\n"},
    {"DashOperandIsPartOfCommand", {"echo", "-n", "x"}, "x"},
};

class TictocJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(TictocJoin, RunsTheJoinedLine) {
  const JoinCase &c = GetParam();
  RunResult r = RunProgram("tictoc", c.operands);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, c.expected_out);
  EXPECT_TRUE(std::regex_match(r.err, kTimeLine)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Operands, TictocJoin, ::testing::ValuesIn(kJoinCases),
                         [](const ::testing::TestParamInfo<JoinCase> &info) {
                           return info.param.name;
                         });

struct StatusCase {
  const char *name;
  std::vector<std::string> operands;
  int expected_status;
};
// Shown by its name where a test lists its cases.
void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.name; }

const StatusCase kStatusCases[] = {
    {"Success", {"true"}, 0},
    // A wait status handed to exit unchanged would turn this 3 into 0.
    {"ExitCodeThree", {"exit", "3"}, 3},
    {"ExitCode255", {"exit", "255"}, 255},
    {"KilledBySigkill", {"kill", "-9", "$$"}, 128 + 9},
    {"KilledBySigterm", {"kill", "-TERM", "$$"}, 128 + 15},
    {"CommandNotFound", {"/nonexistent/command"}, 127},
};

class TictocStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(TictocStatus, EndsWithTheCommandsStatus) {
  const StatusCase &c = GetParam();
  RunResult r = RunProgram("tictoc", c.operands);
  EXPECT_EQ(r.status, c.expected_status);
  EXPECT_EQ(r.out, "");
  std::string before, time_line;
  SplitTimeLine(r.err, &before, &time_line);
  EXPECT_TRUE(std::regex_match(time_line, kTimeLine)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Commands, TictocStatus, ::testing::ValuesIn(kStatusCases),
                         [](const ::testing::TestParamInfo<StatusCase> &info) {
                           return info.param.name;
                         });

TEST(Tictoc, TimeLineFollowsTheCommandsOwnOutput) {
  RunResult r =
      RunProgram("tictoc", {"echo first >&2;", "sleep 0.2;", "echo last >&2;", "echo out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "out\n");
  std::string before, time_line;
  SplitTimeLine(r.err, &before, &time_line);
  EXPECT_EQ(before, "first\nlast\n");
  ASSERT_TRUE(std::regex_match(time_line, kTimeLine)) << r.err;
  // The time covers the command's own sleep.
  EXPECT_GE(std::stod(time_line), 0.2);
}

TEST(Tictoc, TimeLineHasSixDecimalsAndNoPadding) {
  RunResult r = RunProgram("tictoc", {"true"});
  EXPECT_EQ(r.status, 0);
  // A fast command takes well under a second: "0." and six digits, eight characters, already wider
  // than the field width 7, so no leading blank.
  EXPECT_TRUE(std::regex_match(r.err, std::regex("0\\.[0-9]{6}\n"))) << r.err;
}

TEST(Tictoc, NoOperandPrintsUsage) {
  RunResult r = RunProgram("tictoc", {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "usage : tictoc command\n");
}

}  // namespace
