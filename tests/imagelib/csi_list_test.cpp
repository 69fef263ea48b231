// The slice list: its three sources, its four orders, the path form, the maxima, and every message
// with its subject.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "imagelib/csi.h"
#include "tests/support/testutil.h"

namespace {

struct Listing {
  std::vector<std::string> paths;
  std::vector<std::string> names;  // the paths with the directory prefix cut off
  int width = -1, height = -1, count = -1, bps = -1;
};

Listing List(const std::string &directory, const std::string &spec) {
  Listing listing;
  char **paths = CheckSliceImages(directory.c_str(), spec.c_str(), &listing.width, &listing.height,
                                  &listing.count, &listing.bps);
  const std::string prefix = directory + "/";
  for (int k = 0; k < listing.count; ++k) {
    listing.paths.push_back(paths[k]);
    EXPECT_EQ(listing.paths.back().compare(0, prefix.size(), prefix), 0) << paths[k];
    listing.names.push_back(listing.paths.back().substr(prefix.size()));
    std::free(paths[k]);
  }
  std::free(paths);
  return listing;
}

void Slice(const std::string &path, int width = 2, int height = 3, int bps = 8) {
  Image image{width, height, bps,
              std::vector<std::uint16_t>(static_cast<std::size_t>(width) * height, 1)};
  WriteImage(path, image);
}

using Names = std::vector<std::string>;

::testing::Matcher<const std::string &> Line(const std::string &text) { return text + "\n"; }

// The examples of the four orders; characters after the fourth of an option are not looked at.
struct OrderCase {
  const char *spec;
  Names expected;
  friend std::ostream &operator<<(std::ostream &out, const OrderCase &c) {
    return out << '"' << c.spec << '"';
  }
};

class SliceListOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SliceListOrder, ListsTheDirectoryInTheOrderAsked) {
  TempDir dir;
  for (const char *name : {"b9", "a", "b10"}) Slice(dir / name);
  EXPECT_EQ(List(dir.path(), GetParam().spec).names, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Specs, SliceListOrder,
    ::testing::Values(OrderCase{"-", {"a", "b10", "b9"}}, OrderCase{"--r", {"b9", "b10", "a"}},
                      OrderCase{"--n", {"a", "b9", "b10"}}, OrderCase{"--rn", {"b10", "b9", "a"}},
                      OrderCase{"--nr", {"b10", "b9", "a"}}, OrderCase{"--rnx", {"b10", "b9", "a"}},
                      OrderCase{"--nr-", {"b10", "b9", "a"}}),
    [](const auto &info) {
      std::string name;
      for (const char *c = info.param.spec; *c; ++c)
        name += *c == '-' ? std::string("Dash") : std::string(1, *c);
      return name;
    });

// The number of a name starts at its first sign or digit; a sign without a number there means no
// number at all. Names without a number come first, equal numbers fall back to byte-wise order, and
// the descending order is the exact reverse of the ascending one.
TEST(SliceListOrder, NumbersInNames) {
  TempDir dir;
  const Names ascending = {"a-b7.tif",  // the dash fails as a number, and no later digit is tried
                           "b.tif",       "m-.tif",
                           "img-001.tif",                          // -1
                           "a01.tif",     "p1.tif", "q1.0.tif",    // all 1
                           "x2.5.tif",    "c3.tif", "k+4e1.tif"};  // 2.5, 3, 40
  for (const std::string &name : ascending) Slice(dir / name);
  EXPECT_EQ(List(dir.path(), "--n").names, ascending);
  const Names descending(ascending.rbegin(), ascending.rend());
  EXPECT_EQ(List(dir.path(), "--rn").names, descending);
  EXPECT_EQ(List(dir.path(), "--nr").names, descending);
}

TEST(SliceListOrder, ByteWiseOrderTakesBytesAsUnsigned) {
  TempDir dir;
  for (const char *name : {"\xC3\xA9.tif", "z.tif", "A.tif"}) Slice(dir / name);
  EXPECT_EQ(List(dir.path(), "-").names, (Names{"A.tif", "z.tif", "\xC3\xA9.tif"}));
  EXPECT_EQ(List(dir.path(), "--r").names, (Names{"\xC3\xA9.tif", "z.tif", "A.tif"}));
}

// Width, height and bits per sample are the largest over all slices, not those of one slice.
TEST(SliceList, ReportsTheLargestOfEachOverTheSlices) {
  TempDir dir;
  Slice(dir / "0.tif", 3, 5, 8);
  Slice(dir / "1.tif", 7, 2, 1);
  Slice(dir / "2.tif", 4, 4, 12);
  const Listing listing = List(dir.path(), "-");
  EXPECT_EQ(listing.count, 3);
  EXPECT_EQ(listing.width, 7);
  EXPECT_EQ(listing.height, 5);
  EXPECT_EQ(listing.bps, 12);
  EXPECT_EQ(listing.paths, (Names{dir / "0.tif", dir / "1.tif", dir / "2.tif"}));
}

TEST(SliceList, NullOutPointersStillGiveTheList) {
  TempDir dir;
  Slice(dir / "a");
  Slice(dir / "b");
  char **paths = CheckSliceImages(dir.path().c_str(), "-", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(paths[0]), dir / "a");
  EXPECT_EQ(std::string(paths[1]), dir / "b");
  std::free(paths[0]);
  std::free(paths[1]);
  std::free(paths);
}

// The operand is used unchanged: a trailing slash gives two, and the name starts past both.
TEST(SliceList, PathIsTheOperandASlashAndTheName) {
  TempDir dir;
  Slice(dir / "b");
  Slice(dir / "a");
  const Listing listing = List(dir.path() + "/", "-");
  EXPECT_EQ(listing.paths, (Names{dir.path() + "//a", dir.path() + "//b"}));
  EXPECT_EQ(List(dir.path() + "/", "--r").names, (Names{"b", "a"}));
}

// No fixed path buffers: operands and names far beyond a thousand characters work.
TEST(SliceList, LongOperandsAndNames) {
  TempDir dir;
  std::string deep = dir.path();
  while (deep.size() < 1500) {
    deep += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  Slice(deep + "/s1.tif", 2, 2, 8);
  Slice(deep + "/s0.tif", 3, 1, 4);
  const Listing listing = List(deep, "-");
  EXPECT_EQ(listing.names, (Names{"s0.tif", "s1.tif"}));
  EXPECT_EQ(listing.width, 3);

  // An inline name reaching through the subdirectories, relative to the operand.
  const std::string name = deep.substr(dir.path().size() + 1) + "/s1.tif";
  ASSERT_GT(name.size(), 1100u);
  EXPECT_EQ(List(dir.path(), "-" + name + " " + name).names, (Names{name, name}));
}

// Inline list: whitespace-separated words after the dash, in the order written, nothing sorted.
TEST(SliceListInline, WordsInTheOrderWritten) {
  TempDir dir;
  Slice(dir / "a.tif");
  Slice(dir / "b.tif");
  EXPECT_EQ(List(dir.path(), "-a.tif b.tif").names, (Names{"a.tif", "b.tif"}));
  EXPECT_EQ(List(dir.path(), "- \t a.tif\n  b.tif \t").names, (Names{"a.tif", "b.tif"}));
  EXPECT_EQ(List(dir.path(), "-b.tif a.tif b.tif").names, (Names{"b.tif", "a.tif", "b.tif"}));
}

// Name file: the first word of each line in file order; blank lines and later words are ignored.
TEST(SliceListNameFile, FirstWordOfEachLineInFileOrder) {
  TempDir dir;
  for (const char *name : {"a.tif", "b.tif", "c.tif"}) Slice(dir / name);
  const std::string list = dir / "list.txt";
  WriteText(list,
            "c.tif first slice\n\n   \t\na.tif\n  b.tif  b-is-ignored\nc.tif");  // no final newline
  const Listing listing = List(dir.path(), list);
  EXPECT_EQ(listing.names, (Names{"c.tif", "a.tif", "b.tif", "c.tif"}));
  EXPECT_EQ(listing.count, 4);
}

TEST(SliceListNameFile, LineThatBeginsWithNulIsSkipped) {
  TempDir dir;
  Slice(dir / "a.tif");
  const std::string list = dir / "list.txt";
  WriteText(list, std::string("\0missing.tif\na.tif\n", 19));
  EXPECT_EQ(List(dir.path(), list).names, (Names{"a.tif"}));
}

// A line holds at most 1021 characters before its newline; the last line may lack the newline.
TEST(SliceListNameFile, LongestLineIsAccepted) {
  TempDir dir;
  Slice(dir / "a.tif");
  const std::string line = "a.tif " + std::string(1021 - 6, 'x');
  ASSERT_EQ(line.size(), 1021u);
  WriteText(dir / "list.txt", line + "\n" + line);
  EXPECT_EQ(List(dir.path(), dir / "list.txt").names, (Names{"a.tif", "a.tif"}));
}

class SliceListDeathTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(SliceListDeathTest, LineOfMoreThan1021Characters) {
  Slice(dir / "a.tif");
  const std::string list = dir / "list.txt";
  for (const std::string &text :
       {"a.tif\na.tif " + std::string(1016, 'x') + "\n",  // 1022 and a newline
        "a.tif\na.tif " + std::string(1016, 'x')}) {      // 1022 at the end
    WriteText(list, text);
    EXPECT_EXIT(List(dir.path(), list), ::testing::ExitedWithCode(1),
                Line(list + " : too long line."));
  }
}

TEST_F(SliceListDeathTest, NameFileThatCannotBeOpened) {
  const std::string list = dir / "no-such-list";
  EXPECT_EXIT(List(dir.path(), list), ::testing::ExitedWithCode(1),
              Line(list + " : name file not open."));
}

TEST_F(SliceListDeathTest, NameFileWithoutAName) {
  const std::string list = dir / "list.txt";
  for (const char *text : {"", "\n \n\t\t\n", "   "}) {
    WriteText(list, text);
    EXPECT_EXIT(List(dir.path(), list), ::testing::ExitedWithCode(1),
                Line(list + " : no image file name."));
  }
}

// The name file changes between the passes: here a pipe, which the second pass finds drained.
TEST_F(SliceListDeathTest, NameFileThatLosesItsNames) {
  const std::string pipe = dir / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  auto listFromPipe = [&] {
    std::thread([&] {
      if (std::FILE *out = std::fopen(pipe.c_str(), "w")) {
        std::fputs("a.tif\nb.tif\n", out);
        std::fclose(out);
      }
    }).detach();
    List(dir.path(), pipe);
  };
  EXPECT_EXIT(listFromPipe(), ::testing::ExitedWithCode(1),
              Line(pipe + " : missing image file name."));
}

TEST_F(SliceListDeathTest, InlineListWithoutAWord) {
  EXPECT_EXIT(List(dir.path(), "- \t "), ::testing::ExitedWithCode(1),
              Line(" \t  : no image file name."));
}

TEST_F(SliceListDeathTest, DirectoryThatCannotBeOpened) {
  const std::string missing = dir / "missing";
  EXPECT_EXIT(List(missing, "-"), ::testing::ExitedWithCode(1),
              Line(missing + " : directory not open."));
}

TEST_F(SliceListDeathTest, DirectoryWithoutEntries) {
  EXPECT_EXIT(List(dir.path(), "-"), ::testing::ExitedWithCode(1),
              Line(dir.path() + " : no image file name."));
  EXPECT_EXIT(List(dir.path(), "--"), ::testing::ExitedWithCode(1),
              Line(dir.path() + " : no image file name."));
}

TEST_F(SliceListDeathTest, UnknownSortingOption) {
  Slice(dir / "a");
  for (const std::string spec : {"--", "--x", "--rr", "--nn", "--n-", "--R"})
    EXPECT_EXIT(List(dir.path(), spec), ::testing::ExitedWithCode(1),
                Line(spec.substr(1) + " : unknown sorting option."));
}

// Every header is read before the option is looked at, so a stray entry wins over a bad option; a
// subdirectory counts as an entry too, and is no file to the reader.
TEST_F(SliceListDeathTest, StrayEntryIsReportedByTheReaderFirst) {
  Slice(dir / "a.tif");
  WriteText(dir / "notes.txt", "hello\n");
  EXPECT_EXIT(List(dir.path(), "--"), ::testing::ExitedWithCode(1),
              Line(dir / "notes.txt" + " : bad magic number."));
  const std::string other = dir / "other";
  MakeDir(other);
  MakeDir(other + "/sub");
  EXPECT_EXIT(List(other, "--x"), ::testing::ExitedWithCode(1),
              Line(other + "/sub : file not found."));
}

// Headers are read in the order of the source: the first unreadable name of the file is reported.
TEST_F(SliceListDeathTest, FirstUnreadableNameInFileOrder) {
  Slice(dir / "a.tif");
  WriteText(dir / "z.txt", "hello\n");
  WriteText(dir / "list.txt", "a.tif\nz.txt\nmissing.tif\n");
  EXPECT_EXIT(List(dir.path(), dir / "list.txt"), ::testing::ExitedWithCode(1),
              Line(dir / "z.txt" + " : bad magic number."));
  WriteText(dir / "list.txt", "a.tif\nmissing.tif\nz.txt\n");
  EXPECT_EXIT(List(dir.path(), dir / "list.txt"), ::testing::ExitedWithCode(1),
              Line(dir / "missing.tif" + " : file not found."));
}

}  // namespace
