// TIFF writer: one directory, one sample per pixel, LZW strips of about 8 KB of packed rows, every
// multi-byte field in the byte order of the host that writes it.
#include "imagelib/sif.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "imagelib/sif_sink.h"
#include "imagelib/tiff_format.h"

namespace {

namespace lzw = tiff::lzw;

// The clear code goes out when the next code would be 4094, so a reader that adds its entries one
// code later never needs code 4095.
constexpr std::uint32_t kLastCode = lzw::kLimit - 2;
// No string yet in the strip; above every 12-bit code.
constexpr std::uint32_t kNoString = lzw::kLimit;
// A table slot holds the prefix code, the byte and the longer string's code, from the top down.
constexpr std::uint32_t kCodeMask = (1u << lzw::kMaxBits) - 1;
constexpr int kPrefixShift = lzw::kMaxBits + 8;
static_assert(kPrefixShift + lzw::kMaxBits <= 32, "a table slot holds two codes and a byte");
// Prime, above twice the 3836 entries the table ever holds.
constexpr std::uint32_t kTableSlots = 9001;
static_assert(kTableSlots > 2 * (kLastCode - lzw::kFirst), "the table stays at most half full");
constexpr std::uint64_t kStripBytes = 8192;
constexpr std::uint64_t kLargestOffset = 0xFFFFFFFFu;

// Where the parts of the file lie. The first three follow from the image alone, the offsets from
// what was written before them.
struct Layout {
  std::uint64_t rowsPerStrip;     // P
  std::uint64_t strips;           // K
  std::uint64_t descriptionSize;  // L: the text with its NUL, 0 without a description
  std::uint64_t stripsAt;         // S: the first strip
  std::uint64_t arraysAt;         // A: the strip offsets, then the byte counts, when K > 1
  std::uint64_t directoryAt;      // D
};

}  // namespace

static ByteSink Sink;
static void *SinkContext;
static bool Failed;              // the sink refused bytes, or an offset outgrew 32 bits
static std::uint64_t Flushed;    // bytes handed to the sink so far
static std::uint8_t Out[65536];  // bytes not yet handed to the sink
static std::size_t OutLen;
static bool HostLittle;  // "II" file

static std::uint64_t bytes;  // compressed bytes of the current strip, pad byte excluded
static std::uint32_t LZWbuf;
static std::uint32_t LZWnum;
static std::uint32_t LZWlen;
static std::uint32_t LZWstr[kTableSlots];
static std::uint32_t LZWcode;
static std::uint32_t LZWroof;
static std::uint32_t LZWhead;

// ---------------------------------------------------------------------------------------------
// Bytes out

static void Flush() {
  if (OutLen == 0) return;
  if (!Failed && !Sink(SinkContext, Flushed, Out, OutLen)) Failed = true;
  Flushed += OutLen;
  OutLen = 0;
}

static void Put(std::uint8_t b) {
  Out[OutLen++] = b;
  if (OutLen == sizeof Out) Flush();
}

static std::uint64_t Position() { return Flushed + OutLen; }

// Host order: the value's bytes as they lie in memory.
static void Put16(std::uint16_t v) {
  std::uint8_t b[2];
  std::memcpy(b, &v, 2);
  Put(b[0]);
  Put(b[1]);
}

static void Put32(std::uint32_t v) {
  std::uint8_t b[4];
  std::memcpy(b, &v, 4);
  for (std::uint8_t x : b) Put(x);
}

static bool IsHostLittleEndian() {
  std::uint16_t probe = 42;
  std::uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 42;
}

// ---------------------------------------------------------------------------------------------
// LZW

static void WriteCode(std::uint32_t code) {
  LZWbuf = (LZWbuf << LZWlen) + code;
  LZWnum += LZWlen;
  while (LZWnum >= 8) {
    LZWnum -= 8;
    Put(static_cast<std::uint8_t>(LZWbuf >> LZWnum));
    ++bytes;
  }
}

static void ClearTable() {
  std::memset(LZWstr, 0, sizeof LZWstr);
  LZWcode = lzw::kFirst;
  LZWroof = 1u << lzw::kMinBits;
}

static void StartStrip() {
  bytes = 0;
  LZWbuf = 0;
  LZWnum = 0;
  LZWlen = lzw::kMinBits;
  WriteCode(lzw::kClear);
  ClearTable();
  LZWhead = kNoString;
}

// One byte into the current strip. The table maps (prefix code, byte) to the longer string's code,
// hashed by open addressing; an occupied slot is never 0 since its code is at least 258.
static void Encode(std::uint8_t b) {
  if (LZWhead == kNoString) {
    LZWhead = b;
    return;
  }
  const std::uint32_t key =
      (LZWhead << kPrefixShift) + (static_cast<std::uint32_t>(b) << lzw::kMaxBits);
  const std::uint32_t h = (static_cast<std::uint32_t>(b) << 5) ^ LZWhead;
  const std::uint32_t step = h != 0 ? h : kTableSlots - 1;
  std::uint32_t s = h;
  while (LZWstr[s] != 0) {
    if ((LZWstr[s] & ~kCodeMask) == key) {
      LZWhead = LZWstr[s] & kCodeMask;
      return;
    }
    s = (s + step) % kTableSlots;
  }
  WriteCode(LZWhead);
  if (LZWcode == kLastCode) {
    WriteCode(lzw::kClear);
    LZWlen = lzw::kMinBits;
    ClearTable();
  } else {
    LZWstr[s] = key + LZWcode;
    // NB: TIFF's early change: the width grows when the next code to assign reaches 512, 1024,
    // 2048; a reader, which adds its entries one code later, widens at 511, 1023, 2047.
    if (++LZWcode == LZWroof) {
      ++LZWlen;
      LZWroof *= 2;
    }
  }
  LZWhead = b;
}

// Returns the strip's byte count.
static std::uint64_t EndStrip() {
  WriteCode(LZWhead);
  // The reader adds an entry for this last code too, and may widen before the end code.
  if (++LZWcode == LZWroof) ++LZWlen;
  WriteCode(lzw::kEnd);
  if (LZWnum > 0) {
    Put(static_cast<std::uint8_t>(LZWbuf << (8 - LZWnum)));
    ++bytes;
  }
  return bytes;
}

// Every row starts on a byte boundary; packed depths put the first sample in the high bits.
static void EncodeRow(const std::uint16_t *row, int width, int BPS) {
  if (BPS == 8) {
    for (int x = 0; x < width; ++x) Encode(static_cast<std::uint8_t>(row[x]));
  } else if (BPS == 16) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t low = static_cast<std::uint8_t>(row[x]),
                         high = static_cast<std::uint8_t>(row[x] >> 8);
      Encode(HostLittle ? low : high);
      Encode(HostLittle ? high : low);
    }
  } else {
    std::uint32_t accumulator = 0;
    int n = 0;
    for (int x = 0; x < width; ++x) {
      accumulator = (accumulator << BPS) + row[x];
      n += BPS;
      while (n >= 8) {
        n -= 8;
        Encode(static_cast<std::uint8_t>(accumulator >> n));
      }
    }
    if (n > 0) Encode(static_cast<std::uint8_t>(accumulator << (8 - n)));
  }
}

// ---------------------------------------------------------------------------------------------
// Directory entries

static void PutEntryHead(tiff::Tag tag, tiff::Type type, std::uint32_t count) {
  Put16(tag);
  Put16(type);
  Put32(count);
}

static void PutShortEntry(tiff::Tag tag, std::uint16_t value) {
  PutEntryHead(tag, tiff::kShort, 1);
  Put16(value);
  Put16(0);
}

static void PutLongEntry(tiff::Tag tag, std::uint32_t count, std::uint32_t value) {
  PutEntryHead(tag, tiff::kLong, count);
  Put32(value);
}

// SHORT where the value fits in 16 bits.
static void PutSizeEntry(tiff::Tag tag, int value) {
  if (value <= 65535)
    PutShortEntry(tag, static_cast<std::uint16_t>(value));
  else
    PutLongEntry(tag, 1, static_cast<std::uint32_t>(value));
}

// The text with its NUL lies right after the header, or in the value field itself when it fits.
static void PutDescriptionEntry(const char *description, std::uint64_t L) {
  PutEntryHead(tiff::kImageDescription, tiff::kAscii, static_cast<std::uint32_t>(L));
  if (L > tiff::kValueFieldSize) {
    Put32(tiff::kHeaderSize);
    return;
  }
  for (std::uint64_t i = 0; i < tiff::kValueFieldSize; ++i)
    Put(i < L ? static_cast<std::uint8_t>(description[i]) : 0);
}

// ---------------------------------------------------------------------------------------------
// The file, part by part

static void ReportNoMemory(const char *path) {
  std::fprintf(stderr, "%s : no allocatable memory.\n", path);
  std::exit(1);
}

// Strips of whole rows, about kStripBytes of packed samples each, at least one row.
static Layout PlanLayout(int width, int height, int BPS, const char *description) {
  Layout layout{};
  const std::uint64_t R =
      (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(BPS) + 7) / 8;
  layout.rowsPerStrip = R > kStripBytes ? 1 : kStripBytes / R;
  layout.strips =
      (static_cast<std::uint64_t>(height) + layout.rowsPerStrip - 1) / layout.rowsPerStrip;
  layout.descriptionSize = description ? std::strlen(description) + 1 : 0;
  return layout;
}

// A sink that refuses to open fails the store before any byte reaches it.
static void OpenSink(ByteSink sink, void *context) {
  Sink = sink;
  SinkContext = context;
  Flushed = 0;
  OutLen = 0;
  Failed = !Sink(SinkContext, 0, nullptr, 0);
  HostLittle = IsHostLittleEndian();
}

static void PutHeader() {
  const std::uint8_t mark = HostLittle ? 'I' : 'M';
  Put(mark);
  Put(mark);
  Put16(tiff::kMagic);
  Put32(0);  // directory offset, known at the end
}

// A description too long for its entry's value field goes right after the header.
static void PutDescriptionText(const char *description, std::uint64_t L) {
  if (L <= tiff::kValueFieldSize) return;
  for (std::uint64_t i = 0; i < L; ++i) Put(static_cast<std::uint8_t>(description[i]));
  if (L % 2) Put(0);
}

// Each strip is a code stream of its own; counts[k] gets strip k's byte count. Stops at the row
// after a failure, and once an offset passes 32 bits.
static void PutStrips(SampleRows rows, int width, int height, int BPS, std::uint64_t P,
                      std::uint32_t *counts) {
  for (std::uint64_t y = 0; y < static_cast<std::uint64_t>(height) && !Failed; ++y) {
    if (y % P == 0) StartStrip();
    EncodeRow(rows[y], width, BPS);
    if (y + 1 == static_cast<std::uint64_t>(height) || (y + 1) % P == 0) {
      const std::uint64_t count = EndStrip();
      counts[y / P] = static_cast<std::uint32_t>(count);
      // Word-aligned strips, as TIFF recommends.
      if (count % 2) Put(0);
      if (Position() > kLargestOffset) Failed = true;
    }
  }
}

// One strip's offset and byte count fit their entries' value fields; more go in two arrays.
static void PutStripArrays(const Layout &layout, const std::uint32_t *counts) {
  if (layout.strips <= 1 || Failed) return;
  std::uint64_t offset = layout.stripsAt;
  for (std::uint64_t k = 0; k < layout.strips; ++k) {
    Put32(static_cast<std::uint32_t>(offset));
    offset += counts[k] + counts[k] % 2;
  }
  for (std::uint64_t k = 0; k < layout.strips; ++k) Put32(counts[k]);
}

static std::uint16_t EntryCount(const char *description) { return description ? 11 : 10; }

// Offsets and counts are 32 bits wide: the directory (entry count, entries, next-directory offset)
// must end within them.
static bool DirectoryFits(const Layout &layout, const char *description) {
  const std::uint64_t size = 2 + tiff::kEntrySize * EntryCount(description) + 4;
  return layout.directoryAt + size <= kLargestOffset + 1 &&
         layout.descriptionSize <= kLargestOffset;
}

// Entries in ascending tag order, as TIFF requires.
static void PutDirectory(const Layout &layout, int width, int height, int BPS,
                         const char *description, const std::uint32_t *counts) {
  const std::uint64_t K = layout.strips, A = layout.arraysAt;
  Put16(EntryCount(description));
  PutSizeEntry(tiff::kImageWidth, width);
  PutSizeEntry(tiff::kImageLength, height);
  PutShortEntry(tiff::kBitsPerSample, static_cast<std::uint16_t>(BPS));
  PutShortEntry(tiff::kCompression, tiff::kLZW);
  PutShortEntry(tiff::kPhotometric, BPS == 1 ? tiff::kWhiteIsZero : tiff::kBlackIsZero);
  if (description) PutDescriptionEntry(description, layout.descriptionSize);
  PutLongEntry(tiff::kStripOffsets, static_cast<std::uint32_t>(K),
               static_cast<std::uint32_t>(K == 1 ? layout.stripsAt : A));
  PutShortEntry(tiff::kSamplesPerPixel, 1);
  PutLongEntry(tiff::kRowsPerStrip, 1, static_cast<std::uint32_t>(layout.rowsPerStrip));
  PutLongEntry(tiff::kStripByteCounts, static_cast<std::uint32_t>(K),
               static_cast<std::uint32_t>(K == 1 ? counts[0] : A + 4 * K));  // after K offsets
  PutShortEntry(tiff::kPlanarConfiguration, tiff::kChunky);
  Put32(0);  // no next directory
}

// The one step back: the header's directory offset, written once everything else is out.
static bool PutDirectoryOffset(std::uint64_t D) {
  std::uint8_t offset[4];
  const std::uint32_t D32 = static_cast<std::uint32_t>(D);
  std::memcpy(offset, &D32, 4);
  return Sink(SinkContext, 4, offset, 4);
}

bool StoreImageSink(ByteSink sink, void *context, const char *path, int width, int height, int BPS,
                    SampleRows rows, const char *description) {
  Layout layout = PlanLayout(width, height, BPS, description);
  // Before the sink opens, so that running out of memory leaves no file behind.
  std::uint32_t *counts = static_cast<std::uint32_t *>(std::malloc(layout.strips * sizeof *counts));
  if (!counts) ReportNoMemory(path);

  OpenSink(sink, context);
  PutHeader();
  PutDescriptionText(description, layout.descriptionSize);
  layout.stripsAt = Position();
  PutStrips(rows, width, height, BPS, layout.rowsPerStrip, counts);
  layout.arraysAt = Position();
  PutStripArrays(layout, counts);
  layout.directoryAt = Position();
  if (!DirectoryFits(layout, description)) Failed = true;
  if (!Failed) PutDirectory(layout, width, height, BPS, description, counts);
  Flush();

  std::free(counts);
  return !Failed && PutDirectoryOffset(layout.directoryAt);
}

namespace {

// A store replaces a regular file (or a name that does not exist yet) by a new file made under a
// hidden temporary name in the same directory and renamed over the name only once every byte is
// out, so a failure or a kill at any moment leaves the old file whole. A character device
// (/dev/null, a terminal) is written as a stream: it has no content to lose. Anything else is
// refused, and so is a device as a slice of a stack, which could not wait for the commit.
enum TargetKind { kReplace, kStream, kRefused };

// mkstemp fills the six X with letters and digits; IsStoreTemporary knows the pattern.
constexpr char kTemporaryPrefix[] = ".slicelap-";
constexpr std::size_t kTemporaryRandom = 6;

struct FileSink {
  const char *path;
  std::FILE *file;
  std::uint64_t end;
  bool temporary;  // the bytes go to a live temporary that takes the path's name at the commit
};

struct FileId {
  dev_t device;
  ino_t inode;
  bool operator<(const FileId &o) const {
    return device != o.device ? device < o.device : inode < o.inode;
  }
  bool operator==(const FileId &o) const { return device == o.device && inode == o.inode; }
};

// An output directory this run holds against the other runs of the suite: an advisory lock,
// exclusive for a stack, shared for single files.
struct Hold {
  FileId id;
  int fd;
  bool exclusive;
};

// How a temporary took its name at the commit, so that a later failure can put it back.
enum Move { kNotMoved, kMoved, kExchanged, kMovedOverOld };

}  // namespace

static std::set<FileId> Kept;  // files no store may replace
static std::vector<Hold> Holds;
static std::string TriedDirectory;  // took a trial temporary, so it takes new files
static bool Tried;
static bool Stacking;  // between BeginStackStore and CommitStackStore

// The live temporaries: the one a store is writing and, in a stack, every finished slice's until
// the commit. Temporary i takes the name Targets[i] at the commit. A signal handler and the exit
// remove them all; every change happens with the caught signals held back, and the handler reads
// only lock-free atomics and the paths they publish.
using Slot = std::atomic<char *>;
static std::atomic<Slot *> Slots{nullptr};
static std::atomic<int> SlotsUsed{0};
static int SlotCapacity;
static std::vector<std::string> Targets;
static_assert(Slot::is_always_lock_free && std::atomic<Slot *>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "read by a signal handler");
static sigset_t Caught;  // the signals whose handler removes the live temporaries

[[noreturn]] static void ReportNotStored(const char *path) {
  std::fprintf(stderr, "%s : file not stored.\n", path);
  std::exit(1);
}

// The slice list's own words for a directory it cannot open.
[[noreturn]] static void ReportDirectoryNotOpen(const char *directory) {
  std::fprintf(stderr, "%s : directory not open.\n", directory);
  std::exit(1);
}

[[noreturn]] static void ReportInUse(const char *path) {
  std::fprintf(stderr, "%s : output directory in use by another run.\n", path);
  std::exit(1);
}

// ---------------------------------------------------------------------------------------------
// Live temporaries and the signals that end a run

// Async-signal-safe: unlink, and loads of lock-free atomics.
static void RemoveLiveTemporaries() {
  Slot *slots = Slots.load();
  const int used = SlotsUsed.load();
  for (int i = 0; i < used; ++i)
    if (char *temporary = slots[i].load()) unlink(temporary);
}

static void RemoveLiveTemporariesAndResignal(int number) {
  RemoveLiveTemporaries();
  // SA_RESETHAND has put the default action back: the signal ends the process once this returns.
  raise(number);
}

// Every catchable signal whose default action ends the process (Ctrl-C, Ctrl-\, kill, a lost
// terminal, the CPU and file-size limits, timers, the user and real-time signals, a crash) first
// removes the live temporaries, unless the run was started with it ignored or handled. SIGPIPE is
// left as it is: standard output that nobody reads ends the run at once, with no message, after
// the stores. A run that ends through exit (every reported failure) removes them as well, so
// only an uncatchable kill or a crash of the machine leaves a temporary behind.
static void CatchEndingSignals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  std::vector<int> ending = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                             SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                             SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) ending.push_back(s);
  sigemptyset(&Caught);
  for (int s : ending) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
        old.sa_handler != SIG_DFL)
      continue;
    struct sigaction action = {};
    action.sa_handler = RemoveLiveTemporariesAndResignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    if (sigaction(s, &action, nullptr) == 0) sigaddset(&Caught, s);
  }
  std::atexit(RemoveLiveTemporaries);
}

// What runs between these two is never seen half done by the handler: a caught signal that comes
// meanwhile waits until the release.
static void HoldSignalsBack(sigset_t *saved) { pthread_sigmask(SIG_BLOCK, &Caught, saved); }
static void ReleaseSignals(const sigset_t *saved) { pthread_sigmask(SIG_SETMASK, saved, nullptr); }

// Room for `more` temporaries; called with the signals held back.
static void MakeRoom(int more) {
  const int used = SlotsUsed.load();
  if (more <= SlotCapacity - used) return;
  const int capacity = used + std::max(more, SlotCapacity);
  Slot *slots = new Slot[capacity]();
  Slot *old = Slots.load();
  for (int i = 0; i < used; ++i) slots[i].store(old[i].load());
  Slots.store(slots);
  delete[] old;
  SlotCapacity = capacity;
}

// Directory part of the path with its slash, or "" for a name in the current directory.
static std::string DirectoryOf(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? std::string(path, static_cast<std::size_t>(slash + 1 - path)) : std::string();
}

static std::string DirectoryOrDot(const char *path) {
  const std::string directory = DirectoryOf(path);
  return directory.empty() ? std::string(".") : directory;
}

// Creates a temporary in `path`'s directory and registers it, with `path` as its name to be;
// returns its descriptor, or -1 when the directory takes no new file. The signals are held back
// from before the file exists until it is registered, so that no signal finds it unlisted.
static int CreateTemporary(const char *path) {
  CatchEndingSignals();
  char *temporary =
      strdup((DirectoryOf(path) + kTemporaryPrefix + std::string(kTemporaryRandom, 'X')).c_str());
  if (!temporary) return -1;
  Targets.push_back(path);
  sigset_t saved;
  HoldSignalsBack(&saved);
  MakeRoom(1);
  const int fd = mkstemp(temporary);
  if (fd >= 0) {
    Slots.load()[SlotsUsed.load()].store(temporary);
    SlotsUsed.fetch_add(1);
  }
  ReleaseSignals(&saved);
  if (fd < 0) {
    std::free(temporary);
    Targets.pop_back();
  }
  return fd;
}

// Removes the temporary registered last.
static void RemoveLastTemporary() {
  sigset_t saved;
  HoldSignalsBack(&saved);
  const int last = SlotsUsed.load() - 1;
  char *temporary = Slots.load()[last].exchange(nullptr);
  unlink(temporary);
  SlotsUsed.store(last);
  ReleaseSignals(&saved);
  std::free(temporary);
  Targets.pop_back();
}

// Puts a temporary's file under its name. A name that exists is exchanged with the temporary, so
// that the old file lives on under the temporary's name until every name of the commit has its
// new file. A file system without the exchange gets a plain rename, which cannot be undone.
static Move MoveIntoPlace(const char *temporary, const char *target) {
  struct stat st;
  if (lstat(target, &st) == 0) {
    // The exchange would move a directory that appeared since the check.
    if (S_ISDIR(st.st_mode)) return kNotMoved;
    if (renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_EXCHANGE) == 0) return kExchanged;
    if (errno != EINVAL && errno != ENOSYS) return kNotMoved;
    return std::rename(temporary, target) == 0 ? kMovedOverOld : kNotMoved;
  }
  if (errno != ENOENT) return kNotMoved;
  if (renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return kMoved;
  if (errno != EINVAL && errno != ENOSYS) return kNotMoved;
  return std::rename(temporary, target) == 0 ? kMoved : kNotMoved;
}

// Undoes MoveIntoPlace: the temporary's name gets the new file back, the name its old file (or
// nothing, where it had none).
static void MoveBack(Move move, const char *temporary, const char *target) {
  if (move == kExchanged) renameat2(AT_FDCWD, target, AT_FDCWD, temporary, RENAME_EXCHANGE);
  if (move == kMoved) std::rename(target, temporary);
}

// Gives every live temporary its name, in the order they were made, with the caught signals held
// back: a signal finds the old files or all the new ones, never a mix. Returns -1, or the index of
// the name that could not be given, after every name before it got its old file back; the
// temporaries then stay live (holding the new files) for the exit to remove.
static int CommitTemporaries() {
  const int used = SlotsUsed.load();
  std::vector<Move> moves(static_cast<std::size_t>(used), kNotMoved);
  sigset_t saved;
  HoldSignalsBack(&saved);
  Slot *slots = Slots.load();
  int failed = -1;
  for (int i = 0; i < used && failed < 0; ++i) {
    moves[i] = MoveIntoPlace(slots[i].load(), Targets[i].c_str());
    if (moves[i] == kNotMoved) failed = i;
  }
  if (failed >= 0) {
    for (int i = failed - 1; i >= 0; --i) MoveBack(moves[i], slots[i].load(), Targets[i].c_str());
  } else {
    for (int i = 0; i < used; ++i) {
      char *temporary = slots[i].exchange(nullptr);
      // An exchanged temporary holds the old file now.
      if (moves[i] == kExchanged) unlink(temporary);
      std::free(temporary);
    }
    SlotsUsed.store(0);
  }
  ReleaseSignals(&saved);
  if (failed < 0) Targets.clear();
  return failed;
}

// ---------------------------------------------------------------------------------------------
// What a store will meet

static bool IsKept(const struct stat &st) { return Kept.count(FileId{st.st_dev, st.st_ino}) != 0; }

// The mode that fopen gives a new file.
static mode_t NewFileMode() {
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return 0666 & ~mask;
}

// An append-only or immutable name (chattr +a, +i) takes no rename, over it or out of it.
static bool RefusesRenames(const char *path) {
  struct statx sx;
  if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) != 0) return false;
  const std::uint64_t fixed = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  return (sx.stx_attributes & sx.stx_attributes_mask & fixed) != 0;
}

// Whether the commit's rename may put a new file under `path`'s name, in its directory: not in an
// append-only or immutable directory (where not even the temporary could be removed again), not
// over an append-only or immutable name, and in a sticky directory (/tmp) not over a name that
// neither this user nor the directory's owner owns, unless the user is root.
static bool RenameMayReplace(const char *path) {
  const std::string directory = DirectoryOrDot(path);
  if (RefusesRenames(directory.c_str())) return false;
  struct stat name, dir;
  if (lstat(path, &name) != 0) return true;  // a new name
  if (RefusesRenames(path)) return false;
  if (stat(directory.c_str(), &dir) != 0 || !(dir.st_mode & S_ISVTX)) return true;
  const uid_t user = geteuid();
  return user == 0 || user == name.st_uid || user == dir.st_uid;
}

// What the name resolves to decides; a symbolic link itself is replaced, never written through.
// An empty path names nothing: it is never the current directory's "" nor a root's "/name".
static TargetKind Classify(const char *path, bool slice, mode_t *mode) {
  if (*path == '\0') return kRefused;
  struct stat st;
  if (stat(path, &st) != 0) {
    if (errno != ENOENT) return kRefused;
    *mode = NewFileMode();
    return RenameMayReplace(path) ? kReplace : kRefused;
  }
  if (IsKept(st)) return kRefused;
  if (S_ISCHR(st.st_mode) && !slice) return kStream;
  if (!S_ISREG(st.st_mode)) return kRefused;
  // A file its owner made read-only stays protected: writing into it would have failed, and the
  // rename must not get round that.
  if (access(path, W_OK) != 0 || !RenameMayReplace(path)) return kRefused;
  *mode = st.st_mode & 07777;
  return kReplace;
}

// A trial temporary, made and removed. Every slice of a stack lies in one directory, which is
// tried once for all.
static bool DirectoryTakesNewFile(const char *path) {
  const std::string directory = DirectoryOf(path);
  if (Tried && directory == TriedDirectory) return true;
  const int fd = CreateTemporary(path);
  if (fd < 0) return false;
  close(fd);
  RemoveLastTemporary();
  TriedDirectory = directory;
  Tried = true;
  return true;
}

// False when another run of the suite holds the directory. One that cannot be opened or locked
// (missing, or on a file system without locks) is not held: the store meets what it meets.
static bool HoldDirectory(const char *directory, bool exclusive) {
  const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return true;
  }
  const FileId id{st.st_dev, st.st_ino};
  for (Hold &hold : Holds) {
    if (!(hold.id == id)) continue;
    close(fd);
    if (hold.exclusive || !exclusive) return true;
    if (flock(hold.fd, LOCK_EX | LOCK_NB) == 0) hold.exclusive = true;
    return hold.exclusive || errno != EWOULDBLOCK;
  }
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    close(fd);
    return !busy;
  }
  // Held until the process ends, which releases the lock.
  Holds.push_back(Hold{id, fd, exclusive});
  return true;
}

// A stack directory holds one stack: an entry that no slice of this one replaces would be listed
// with it. The first such entry in byte-wise order is named.
static void RefuseStrayEntries(const char *directory, const std::set<std::string> &names) {
  DIR *dir = opendir(directory);
  if (!dir) ReportDirectoryNotOpen(directory);
  std::string stray;
  bool found = false;
  while (const struct dirent *entry = readdir(dir)) {
    const char *name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || IsStoreTemporary(name) ||
        names.count(name) != 0)
      continue;
    if (!found || stray > name) stray = name;
    found = true;
  }
  closedir(dir);
  if (found) {
    std::fprintf(stderr, "%s/%s : stray file in output directory.\n", directory, stray.c_str());
    std::exit(1);
  }
}

// ---------------------------------------------------------------------------------------------
// The store

static bool OpenTarget(FileSink *sink) {
  mode_t mode = 0;
  switch (Classify(sink->path, Stacking, &mode)) {
    case kRefused: return false;
    case kStream: sink->file = std::fopen(sink->path, "wb"); return sink->file != nullptr;
    case kReplace: break;
  }
  const int fd = CreateTemporary(sink->path);
  if (fd < 0) return false;
  sink->temporary = true;
  // Best effort: file systems without Unix modes refuse it, and the image matters more than its
  // bits.
  (void)fchmod(fd, mode);
  sink->file = fdopen(fd, "wb");
  if (!sink->file) close(fd);  // the temporary goes with the failed store
  return sink->file != nullptr;
}

static bool WriteToFile(void *context, std::uint64_t offset, const void *data, std::size_t size) {
  FileSink *sink = static_cast<FileSink *>(context);
  if (!sink->file && !OpenTarget(sink)) return false;
  if (offset != sink->end) {
    if (offset > static_cast<std::uint64_t>(LONG_MAX) ||
        std::fseek(sink->file, static_cast<long>(offset), SEEK_SET) != 0)
      return false;
  }
  if (size != 0 && std::fwrite(data, 1, size, sink->file) != size) return false;
  sink->end = offset + size;
  return true;
}

// The new file is synced before the rename, so that after a crash of the machine the name holds the
// old image or the new one, never a file whose blocks were not yet written. The directory is not
// synced: a lost rename leaves the old file, which is whole. The sync costs about a millisecond
// per file on a local disk, little beside the work that made a slice. A failed store leaves its
// temporary, with every other live one, to the removal at exit.
void StoreImageFile(const char *path, int width, int height, int BPS, SampleRows rows,
                    const char *description) {
  FileSink sink{path, nullptr, 0, false};
  bool stored = StoreImageSink(WriteToFile, &sink, path, width, height, BPS, rows, description);
  if (sink.file) {
    // A full disk shows only when the buffered bytes go out.
    if (std::fflush(sink.file) != 0) stored = false;
    if (stored && sink.temporary && fsync(fileno(sink.file)) != 0) stored = false;
    if (std::fclose(sink.file) != 0) stored = false;
  }
  if (stored && sink.temporary && !Stacking) stored = CommitTemporaries() < 0;
  if (!stored) ReportNotStored(path);
}

void KeepFiles(char *const *paths, int count) {
  for (int k = 0; k < count; ++k) {
    struct stat st;
    if (stat(paths[k], &st) == 0) Kept.insert(FileId{st.st_dev, st.st_ino});
  }
}

void CheckImageStorable(const char *path) {
  mode_t mode = 0;
  switch (Classify(path, false, &mode)) {
    case kRefused: ReportNotStored(path);
    case kStream:
      if (access(path, W_OK) != 0) ReportNotStored(path);
      return;
    case kReplace: break;
  }
  if (!HoldDirectory(DirectoryOrDot(path).c_str(), false)) ReportInUse(path);
  if (!DirectoryTakesNewFile(path)) ReportNotStored(path);
}

void HoldOutputDirectory(const char *directory) {
  if (!HoldDirectory(directory, true)) ReportInUse(directory);
}

void BeginStackStore(const char *directory, int count, const char *(*slicePath)(int)) {
  if (*directory == '\0') ReportDirectoryNotOpen(directory);
  std::set<std::string> names;
  for (int k = 0; k < count; ++k) {
    const char *path = slicePath(k);
    mode_t mode = 0;
    if (Classify(path, true, &mode) != kReplace || !DirectoryTakesNewFile(path))
      ReportNotStored(path);
    names.insert(path + DirectoryOf(path).size());
  }
  HoldOutputDirectory(directory);
  RefuseStrayEntries(directory, names);
  sigset_t saved;
  HoldSignalsBack(&saved);
  MakeRoom(count);
  ReleaseSignals(&saved);
  Stacking = true;
}

void CommitStackStore() {
  Stacking = false;
  const int failed = CommitTemporaries();
  if (failed >= 0) ReportNotStored(Targets[failed].c_str());
}

bool IsStoreTemporary(const char *name) {
  const std::size_t prefix = sizeof kTemporaryPrefix - 1;
  if (std::strncmp(name, kTemporaryPrefix, prefix) != 0) return false;
  for (std::size_t i = 0; i < kTemporaryRandom; ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[prefix + i]))) return false;
  return name[prefix + kTemporaryRandom] == '\0';
}
