// The README's two tables of messages against the programs. Every message that the refusal table
// (column "what a program prints") or the message table (column "message") quotes is either made
// here, by running the built programs on a small fixture, and compared with the table's text, or
// listed in kNotMade with the reason no test can make it. A row added to either table needs one
// entry in Cases() or kNotMade; an entry whose message the README no longer quotes fails as well.
//
// A message is compared as quoted: FILE and DIR stand for a path, so the fixtures are named FILE
// and DIR and the programs run in their directory; a run that needs another path says which.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/imagelib/rif_fixture.h"
#include "tests/support/lzw_codes.h"
#include "tests/support/testutil.h"
#include "tests/support/tiff_builder.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The README's tables

std::vector<std::string> ReadmeLines() {
  std::ifstream in(SLICELAP_README);
  if (!in) throw std::runtime_error("cannot read " SLICELAP_README);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Trim(const std::string &s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The cells of a table row; "\|" is a bar inside a cell.
std::vector<std::string> Cells(const std::string &row) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (row[i] == '|') {
      cells.push_back(Trim(cell));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return cells;
}

// The code spans of a cell: each is one message.
std::vector<std::string> CodeSpans(const std::string &cell) {
  std::vector<std::string> spans;
  size_t open = cell.find('`');
  while (open != std::string::npos) {
    const size_t close = cell.find('`', open + 1);
    if (close == std::string::npos) break;
    spans.push_back(cell.substr(open + 1, close - open - 1));
    open = cell.find('`', close + 1);
  }
  return spans;
}

// The messages quoted in the column `column` of the one README table that has such a column.
std::vector<std::string> QuotedMessages(const std::string &column) {
  const std::vector<std::string> lines = ReadmeLines();
  std::vector<std::string> messages;
  int tables = 0;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const bool starts = lines[i].rfind("|", 0) == 0 && (i == 0 || lines[i - 1].rfind("|", 0) != 0);
    if (!starts) continue;
    const std::vector<std::string> header = Cells(lines[i]);
    size_t index = 0;
    while (index < header.size() && header[index] != column) ++index;
    if (index == header.size()) continue;
    ++tables;
    for (size_t k = i + 2; k < lines.size() && lines[k].rfind("|", 0) == 0; ++k) {
      const std::vector<std::string> cells = Cells(lines[k]);
      if (index >= cells.size()) throw std::runtime_error("short row: " + lines[k]);
      const std::vector<std::string> spans = CodeSpans(cells[index]);
      if (spans.empty()) throw std::runtime_error("row without a quoted message: " + lines[k]);
      messages.insert(messages.end(), spans.begin(), spans.end());
    }
  }
  if (tables != 1)
    throw std::runtime_error("README: " + std::to_string(tables) + " tables with a column \"" +
                             column + "\", one expected");
  return messages;
}

std::set<std::string> AllQuotedMessages() {
  std::set<std::string> all;
  for (const char *column : {"what a program prints", "message"})
    for (const std::string &m : QuotedMessages(column)) all.insert(m);
  return all;
}

// ---------------------------------------------------------------------------------------------
// Fixtures: made in the working directory of the runs

using Make = std::function<void(const std::string &dir)>;

// A valid 4 x 4 image, 8 bits, one strip, whose directory a case edits.
TiffFixture Small() { return TiffFixture(4, 4, 8, {Bytes(16, 200)}); }

void WriteTiff(const std::string &path, const TiffFixture &f) { WriteBytes(path, f.Build()); }

// FILE: the small image with one edit.
Make Edited(const std::function<void(TiffFixture &)> &edit) {
  return [edit](const std::string &dir) {
    TiffFixture f = Small();
    edit(f);
    WriteTiff(dir + "/FILE", f);
  };
}

// FILE: `width` x 1 samples of 8 bits in one strip of the given compression and bytes.
Make OneStrip(int width, std::uint16_t compression, const Bytes &strip) {
  return [=](const std::string &dir) {
    TiffFixture f(width, 1, 8, {strip});
    f.tags[tiff::kCompression] = Short(compression);
    WriteTiff(dir + "/FILE", f);
  };
}

Make Lzw(int width, const LzwCodes &codes) { return OneStrip(width, tiff::kLZW, codes.Pack()); }

// mask.tif and pot.tif, 4 x 4, for the programs that need valid inputs besides the fault.
void ValidPair(const std::string &dir) {
  WriteImage(dir + "/mask.tif", MakeImage(4, 4, 8, [](int x, int) { return x == 0 ? 0 : 255; }));
  WriteImage(dir + "/pot.tif", MakeImage(4, 4, 16, [](int x, int) { return 8000 * (x + 1); }));
}

// A slice directory `name` holding two valid slices.
void Slices(const std::string &dir, const std::string &name) {
  MakeDir(dir + "/" + name);
  for (const char *slice : {"/0.tif", "/1.tif"}) WriteTiff(dir + "/" + name + slice, Small());
}

// Entry 4095 made by the longest chain of new strings, then one more code: the table is full.
LzwCodes FullTableThenCode(int *width) {
  LzwCodes codes;
  codes.Clear().Code(65);
  size_t length = 1;
  for (std::uint32_t code = tiff::lzw::kFirst; code < tiff::lzw::kLimit; ++code)
    codes.Code(code), length += code - 256;
  *width = static_cast<int>(length + 1);
  return codes.Code(66).End();
}

// ---------------------------------------------------------------------------------------------
// Runs

enum Output {
  kTaken,              // standard output to a file
  kFullDisk,           // to /dev/full
  kClosedPipe,         // into a pipe whose reader has gone
  kClosedPipeIgnored,  // the same, with SIGPIPE ignored as the program inherits it
};

struct Invocation {
  std::vector<std::string> argv;  // a build name and its operands, or an absolute path
  int status = 1;
  bool prints = true;     // standard error holds the message and nothing else, else nothing
  std::string path = "";  // the path the message names in place of FILE or DIR, if not those
  Output output = kTaken;
};

Invocation Refused(std::vector<std::string> argv, std::string path = "") {
  Invocation r;
  r.argv = std::move(argv);
  r.path = std::move(path);
  return r;
}
Invocation Warns(std::vector<std::string> argv) {
  Invocation r = Refused(std::move(argv));
  r.status = 0;
  return r;
}
Invocation Accepted(std::vector<std::string> argv) {
  Invocation r = Refused(std::move(argv));
  r.status = 0;
  r.prints = false;
  return r;
}
Invocation WithOutput(Invocation r, Output output, int status, bool prints) {
  r.output = output;
  r.status = status;
  r.prints = prints;
  return r;
}

struct MessageCase {
  std::string message;  // as the README quotes it
  Make make;            // the fixture, in the runs' working directory
  std::vector<Invocation> runs;
};

const Make kNothing = [](const std::string &) {};

// A program that reads every sample of a 2D image and writes one: the reader's messages.
Invocation Blk2d() { return Refused({"blk_2d", "FILE", "1", "out.tif"}); }
Invocation Blk2dWarns() { return Warns({"blk_2d", "FILE", "1", "out.tif"}); }

std::vector<MessageCase> Cases() {
  Bytes lzwTooMany = LzwCodes().Clear().Code(1).Code(2).End().Pack();
  lzwTooMany.push_back(0), lzwTooMany.push_back(0);
  int fullWidth = 0;
  const LzwCodes fullTable = FullTableThenCode(&fullWidth);

  return {
      // Usage lines: every build prints its program's line; one build each here.
      {"usage : lpx_3d mask oldData iteration newData", kNothing, {Refused({"lpx_3d_z_rb64"})}},
      {"usage : lpx_2d mask oldData iteration newData", kNothing, {Refused({"lpx_2d_y_lex32"})}},
      {"usage : rmp_3d mask|(Nx Ny Nz) BPS data", kNothing, {Refused({"rmp_3d_x"})}},
      {"usage : rmp_2d mask|(Nx Ny) BPS data", kNothing, {Refused({"rmp_2d_y"})}},
      {"usage : zom_3d oldData mask|(Nx Ny Nz) newData", kNothing, {Refused({"zom_3d"})}},
      {"usage : zom_2d oldData mask|(Nx Ny) newData", kNothing, {Refused({"zom_2d"})}},
      {"usage : blk_3d oldMask Bxyz|(Bx By Bz) newMask", kNothing, {Refused({"blk_3d"})}},
      {"usage : blk_2d oldMask Bxy|(Bx By) newMask", kNothing, {Refused({"blk_2d"})}},
      {"usage : grm_3d mask data {{largest} BPS GRM}", kNothing, {Refused({"grm_3d_z"})}},
      {"usage : grm_2d mask data {{largest} BPS GRM}", kNothing, {Refused({"grm_2d_x"})}},
      {"usage : tictoc command", kNothing, {Refused({"tictoc"})}},
      // The shell's own words, as Debian's sh (dash) puts them, run as tictoc runs a command.
      {"sh: 1: lpx_3d_z_rb64: not found", kNothing, {[] {
         Invocation r =
             Refused({"/usr/bin/env", "PATH=/usr/bin:/bin", "sh", "-c", "lpx_3d_z_rb64"});
         r.status = 127;
         return r;
       }()}},

      // Slice lists.
      {"DIR : directory not open.",
       [](const std::string &dir) { WriteTiff(dir + "/DIR", Small()); },
       {Refused({"blk_3d", "DIR", "1", "out"})}},
      {"stack.tif : directory not open.",
       [](const std::string &dir) { WriteTiff(dir + "/stack.tif", Small()); },
       {Refused({"lpx_3d_z_rb64", "stack.tif", "stack.tif", "100", "out"})}},
      {"DIR : no image file name.",
       [](const std::string &dir) { MakeDir(dir + "/DIR"); },
       {Refused({"blk_3d", "DIR", "1", "out"})}},
      {"slices : no image file name.",
       [](const std::string &dir) { MakeDir(dir + "/slices"); },
       {Refused({"rmp_3d_z", "slices", "16", "out"})}},
      {"slices/notes.txt : bad magic number.",
       [](const std::string &dir) {
         Slices(dir, "slices");
         WriteText(dir + "/slices/notes.txt", "scanned on Tuesday\n");
       },
       {Refused({"blk_3d", "slices", "1", "out"})}},
      {"slices/sub : file not found.",
       [](const std::string &dir) {
         Slices(dir, "slices");
         MakeDir(dir + "/slices/sub");
       },
       {Refused({"blk_3d", "slices", "1", "out"}), Refused({"rmp_3d_z", "slices", "16", "out"})}},

      // Opening a file and its header.
      {"FILE : file not found.",
       [](const std::string &dir) { MakeDir(dir + "/sub"); },
       {Blk2d(), Refused({"blk_2d", "sub", "1", "out.tif"}, "sub")}},
      {"mask : file not found.",
       [](const std::string &dir) { Slices(dir, "mask"); },
       {Refused({"blk_2d", "mask", "1", "out.tif"}),
        Refused({"lpx_2d_x_rb64", "mask", "mask", "100", "out.tif"})}},
      {"FILE : unexpected end of file.",
       [](const std::string &dir) { WriteText(dir + "/FILE", ""); },
       {Blk2d()}},
      {"FILE : bad magic number.",
       [](const std::string &dir) {
         WriteText(dir + "/FILE", "P2 4 4 255\n");
         // A BigTIFF header: version 43, offsets of 8 bytes.
         WriteBytes(dir + "/BIG", {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0});
       },
       {Blk2d(), Refused({"blk_2d", "BIG", "1", "out.tif"}, "BIG")}},
      {"FILE : no image file directory.",
       [](const std::string &dir) {
         WriteBytes(dir + "/FILE", {'I', 'I', 42, 0, 0, 0, 0, 0});
       },
       {Blk2d()}},
      {"FILE : missing image size.",
       Edited([](TiffFixture &f) { f.tags.erase(tiff::kImageLength); }),
       {Blk2d()}},
      {"FILE : too large image size.",
       Edited([](TiffFixture &f) { f.tags[tiff::kImageWidth] = Long(0x80000000u); }),
       {Blk2d()}},
      // 32-bit samples: refused wherever the bits per sample are read, which the slice list
      // does for every slice; a 2D mask that gives only its size is not asked for them.
      {"FILE : bad bits per sample.",
       [](const std::string &dir) {
         TiffFixture f(4, 4, 32, {Bytes(64, 0)});
         WriteTiff(dir + "/FILE", f);
         MakeDir(dir + "/s32");
         WriteTiff(dir + "/s32/FILE", f);
         WriteImage(dir + "/pot.tif", MakeImage(4, 4, 16, [](int, int) { return 1; }));
       },
       {Blk2d(), Refused({"grm_2d_x", "FILE", "pot.tif"}),
        Refused({"rmp_3d_z", "s32", "16", "out"}, "s32/FILE"),
        Accepted({"rmp_2d_x", "FILE", "16", "r.tif"}),
        Accepted({"zom_2d", "pot.tif", "FILE", "z.tif"})}},

      // Reading the samples.
      {"FILE : unknown image compression method.",
       Edited([](TiffFixture &f) { f.tags[tiff::kCompression] = Short(8); }),  // Deflate
       {Blk2d()}},
      {"FILE : bad photometric interpretation.",
       Edited([](TiffFixture &f) {
         f.tags[tiff::kPhotometric] = Short(tiff::kRGB);
         f.tags[tiff::kSamplesPerPixel] = Short(3);
         f.tags[tiff::kBitsPerSample] = Shorts({8, 8, 8});
       }),
       {Blk2d()}},
      {"FILE : bad samples per pixel.",
       Edited([](TiffFixture &f) {
         f.tags[tiff::kSamplesPerPixel] = Short(2);
         f.tags[338] = Short(2);  // ExtraSamples: unassociated alpha
       }),
       {Blk2d()}},
      {"FILE : bad planar configuration.",
       Edited([](TiffFixture &f) { f.tags[tiff::kPlanarConfiguration] = Short(tiff::kPlanar); }),
       {Blk2d()}},
      {"FILE : unknown fill order.",
       Edited([](TiffFixture &f) { f.tags[tiff::kFillOrder] = Short(3); }),
       {Blk2d()}},
      {"FILE : bad rows per strip.",
       Edited([](TiffFixture &f) { f.tags[tiff::kRowsPerStrip] = Long(0); }),
       {Blk2d()}},
      {"FILE : unknown differencing predictor.",
       Edited([](TiffFixture &f) { f.tags[tiff::kPredictor] = Short(3); }),  // floating point
       {Blk2d()}},
      // A tiled file: tiles in place of strips.
      {"FILE : missing strip offset.",
       Edited([](TiffFixture &f) {
         f.tags.erase(tiff::kStripOffsets);
         f.tags.erase(tiff::kStripByteCounts);
         f.tags[322] = Long(16);  // TileWidth
         f.tags[323] = Long(16);  // TileLength
         f.tags[324] = Long(8);   // TileOffsets
         f.tags[325] = Long(16);  // TileByteCounts
       }),
       {Blk2d()}},
      {"FILE : missing strip bytes count.",
       Edited([](TiffFixture &f) { f.tags.erase(tiff::kStripByteCounts); }),
       {Blk2d()}},
      {"FILE : bad number of strip offset.",
       Edited([](TiffFixture &f) { f.tags[tiff::kRowsPerStrip] = Long(2); }),
       {Blk2d()}},
      {"FILE : bad number of strip bytes count.",
       Edited([](TiffFixture &f) {
         f.tags[tiff::kRowsPerStrip] = Long(2);
         f.strips = {Bytes(8, 1), Bytes(8, 2)};
         f.tags[tiff::kStripByteCounts] = Longs({16});
       }),
       {Blk2d()}},
      // Rows of 2^31 - 1 samples, 2^31 - 1 of them: no machine holds them.
      {"FILE : no allocatable memory for cell.",
       Edited([](TiffFixture &f) {
         f.tags[tiff::kImageWidth] = Long(0x7fffffff);
         f.tags[tiff::kImageLength] = Long(0x7fffffff);
         f.tags[tiff::kRowsPerStrip] = Long(0x7fffffff);
       }),
       {Blk2d()}},
      {"FILE : too few codes.",
       Edited([](TiffFixture &f) { f.strips = {Bytes(10, 1)}; }),
       {Blk2d()}},
      {"FILE : MPB too few codes.", OneStrip(3, tiff::kPackBits, {0x02, 0x41, 0x42}), {Blk2d()}},
      {"FILE : LZW too few codes.", Lzw(5, LzwCodes().Clear().Code(1).Code(2).Code(3)), {Blk2d()}},
      {"FILE : LZW unexpected end of code.", Lzw(3, LzwCodes().Clear().Code(1).End()), {Blk2d()}},
      {"FILE : LZW bad code after clear code.", Lzw(1, LzwCodes().Code(300).End()), {Blk2d()}},
      {"FILE : LZW bad code.", Lzw(3, LzwCodes().Clear().Code(1).Code(259).End()), {Blk2d()}},
      {"FILE : LZW missing clear code.", Lzw(fullWidth, fullTable), {Blk2d()}},
      // Warnings: the image is read as decoded and the run goes on.
      {"FILE : too many codes (warning).",
       Edited([](TiffFixture &f) { f.strips = {Bytes(20, 1)}; }),
       {Blk2dWarns()}},
      {"FILE : MPB too many data (warning).",
       OneStrip(1, tiff::kPackBits, {0x81, 3}),
       {Blk2dWarns()}},
      {"FILE : MPB too many code (warning).",
       OneStrip(3, tiff::kPackBits, {0xFE, 0x41, 0x80}),
       {Blk2dWarns()}},
      {"FILE : LZW too many data (warning).",
       Lzw(2, LzwCodes().Clear().Code(65).Code(258).End()),
       {Blk2dWarns()}},
      {"FILE : LZW too many code (warning).", OneStrip(2, tiff::kLZW, lzwTooMany), {Blk2dWarns()}},
      {"FILE : LZW missing end of code (warning).",
       Lzw(2, LzwCodes().Clear().Code(1).Code(2)),
       {Blk2dWarns()}},

      // Writing and printing.
      {"FILE : file not stored.",
       ValidPair,
       {Refused({"blk_2d", "mask.tif", "1", "none/out.tif"}, "none/out.tif"),
        Refused({"lpx_2d_x_rb64", "mask.tif", "pot.tif", "100", "none/out.tif"}, "none/out.tif")}},
      {"FILE : stray file in output directory.",
       [](const std::string &dir) {
         Slices(dir, "mask");
         WriteText(dir + "/out/FILE", "notes\n");
       },
       {Refused({"rmp_3d_z", "mask", "16", "out"}, "out/FILE"),
        Refused({"blk_3d", "mask", "1", "out"}, "out/FILE")}},
      // Another run's hold on the output directory, taken here by flock(1) around the program.
      {"DIR : output directory in use by another run.",
       [](const std::string &dir) { Slices(dir, "mask"); },
       {Refused({"/usr/bin/flock", "out", BinPath("rmp_3d_z"), "mask", "16", "out"}, "out")}},
      {"FILE : output directory in use by another run.",
       ValidPair,
       {Refused({"/usr/bin/flock", "out", BinPath("blk_2d"), "mask.tif", "1", "out/o.tif"},
                "out/o.tif")}},
      // A full disk is a failure; a closed pipe kills the program by SIGPIPE (128 + 13) before it
      // can say anything, unless it inherited SIGPIPE ignored.
      {"standard output not written.",
       ValidPair,
       {WithOutput(Refused({"grm_2d_x", "mask.tif", "pot.tif"}), kFullDisk, 1, true),
        WithOutput(Refused({"lpx_2d_x_rb64", "mask.tif", "pot.tif", "10", "new.tif"}), kFullDisk, 1,
                   true),
        WithOutput(Refused({"grm_2d_x", "mask.tif", "pot.tif"}), kClosedPipe, 141, false),
        WithOutput(Refused({"grm_2d_x", "mask.tif", "pot.tif"}), kClosedPipeIgnored, 1, true)}},

      // The programs' own messages.
      {"pixel number not match.",
       [](const std::string &dir) {
         ValidPair(dir);
         WriteImage(dir + "/pot5.tif", MakeImage(5, 5, 16, [](int, int) { return 1; }));
       },
       {Refused({"lpx_2d_x_rb64", "mask.tif", "pot5.tif", "1", "out.tif"}),
        Refused({"grm_2d_x", "mask.tif", "pot5.tif"})}},
      {"memory allocation error.",
       kNothing,
       {Refused({"rmp_2d_x", "2147483647", "65536", "8", "o.tif"})}},
      {"bad relaxation iteration count.",
       ValidPair,
       {Refused({"lpx_2d_x_rb64", "mask.tif", "pot.tif", "x", "out.tif"})}},
      {"bad pixel number.", kNothing, {Refused({"rmp_2d_x", "0", "4", "16", "o.tif"})}},
      {"bad bits per sample (BPS).", kNothing, {Refused({"rmp_2d_x", "4", "4", "17", "o.tif"})}},
      {"bad block size.", ValidPair, {Refused({"blk_2d", "mask.tif", "0", "o.tif"})}},
      {"bad largest amplitude.",
       ValidPair,
       {Refused({"grm_2d_x", "mask.tif", "pot.tif", "0", "16", "g.tif"})}},
  };
}

// Messages that no small fixture can bring about, and why.
const std::map<std::string, std::string> kNotMade = {
    {"lpx_3d_z_rb64: command not found",
     "bash's words, which depend on how bash was started (typed, or running a script)"},
    {"DIR : missing image file name.", "entries removed while the directory is being listed"},
    {"DIR/ : no memory for paths.", "memory running out while a directory is listed"},
    {"DIR/ : no memory for path.", "memory running out while a directory is listed"},
    {"FILE : no allocatable memory for strip offset.",
     "the rows are asked for first, and a strip table is never larger than they are"},
    {"FILE : no allocatable memory for strip bytes count.",
     "the rows are asked for first, and a strip table is never larger than they are"},
    {"FILE : no allocatable memory.", "memory running out while an image is encoded"},
    {"memory allocation erorr.", "memory running out for tictoc's command line"},
};

// ---------------------------------------------------------------------------------------------

// Runs argv in `cwd` with standard output into a pipe whose read end is already closed.
RunResult RunIntoClosedPipe(const std::vector<std::string> &argv, const std::string &cwd,
                            const std::string &errPath, bool ignorePipeSignal) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  close(pipeEnds[0]);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    signal(SIGPIPE, ignorePipeSignal ? SIG_IGN : SIG_DFL);
    dup2(pipeEnds[1], 1);
    if (!freopen(errPath.c_str(), "w", stderr) || chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {}
  RunResult r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.err = ReadText(errPath);
  return r;
}

RunResult Execute(const Invocation &run, const TempDir &dir, const std::string &cwd) {
  std::vector<std::string> argv = run.argv;
  if (argv[0][0] != '/') argv[0] = BinPath(argv[0]);
  switch (run.output) {
    case kTaken: return ::Run(argv, cwd);
    case kFullDisk:
      argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"});
      return ::Run(argv, cwd);
    case kClosedPipe: return RunIntoClosedPipe(argv, cwd, dir / "stderr", false);
    case kClosedPipeIgnored: return RunIntoClosedPipe(argv, cwd, dir / "stderr", true);
  }
  throw std::logic_error("unknown output");
}

// The message with its subject (FILE or DIR) replaced by the path a run names.
std::string Expected(const std::string &message, const std::string &path) {
  if (path.empty()) return message;
  const size_t space = message.find(' ');
  return path + message.substr(space);
}

std::string Joined(const std::vector<std::string> &argv) {
  std::string s;
  for (const std::string &a : argv) s += (s.empty() ? "" : " ") + a;
  return s;
}

TEST(ReadmeTables, EveryQuotedMessageIsMadeOrSaysWhyNot) {
  std::set<std::string> listed;
  for (const MessageCase &c : Cases()) listed.insert(c.message);
  for (const auto &entry : kNotMade) listed.insert(entry.first);
  const std::set<std::string> quoted = AllQuotedMessages();
  for (const std::string &m : quoted)
    EXPECT_TRUE(listed.count(m)) << "the README quotes `" << m
                                 << "`: add a case that makes it, or say in kNotMade why none can";
  for (const std::string &m : listed)
    EXPECT_TRUE(quoted.count(m)) << "`" << m << "` is no longer quoted in the README's tables";
}

TEST(ReadmeTables, EveryMadeMessageIsPrintedAsQuoted) {
  AllowFailedAllocations();
  for (const MessageCase &c : Cases()) {
    SCOPED_TRACE(c.message);
    ASSERT_FALSE(kNotMade.count(c.message)) << "both made and not made";
    TempDir dir;
    const std::string cwd = dir / "w";
    MakeDir(cwd);
    MakeDir(cwd + "/out");
    c.make(cwd);
    for (const Invocation &run : c.runs) {
      SCOPED_TRACE(Joined(run.argv));
      const RunResult r = Execute(run, dir, cwd);
      EXPECT_EQ(r.status, run.status) << r.err;
      EXPECT_EQ(WithoutSanitizerWarnings(r.err),
                run.prints ? Expected(c.message, run.path) + "\n" : "");
    }
  }
}

}  // namespace
