// TIFF writer: one directory, one sample per pixel, LZW strips of about 8 KB of packed rows, every
// multi-byte field in the byte order of the host that writes it.
#include "imagelib/sif.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imagelib/error.h"
#include "imagelib/sif_sink.h"
#include "imagelib/store.h"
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

static std::uint64_t bytes;   // compressed bytes of the current strip, pad byte excluded
static std::uint32_t LZWbuf;  // bit accumulator of the codes written
static std::uint32_t LZWnum;  // its bits not yet output, 0 to 7 between codes
static std::uint32_t LZWlen;  // code width, 9 to 12 bits
static std::uint32_t LZWstr[kTableSlots];  // the string table (see Encode)
static std::uint32_t LZWcode;              // next code to assign
static std::uint32_t LZWroof;              // LZWcode at which the width grows
static std::uint32_t LZWhead;              // code of the string matched so far, or kNoString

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

[[noreturn]] static void ReportNoMemory(const char *path) {
  PathError(path, "no allocatable memory.");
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

// ---------------------------------------------------------------------------------------------
// Into a file

namespace {

struct FileSink {
  const char *path;
  std::FILE *file;
  std::uint64_t end;
  bool temporary;  // the bytes go to the store's temporary, which takes the path's name at the end
};

}  // namespace

static bool OpenFile(FileSink *sink) {
  const int fd = OpenStoreFile(sink->path, &sink->temporary);
  if (fd < 0) return false;
  sink->file = fdopen(fd, "wb");
  if (!sink->file) close(fd);  // a temporary goes with the failed store
  return sink->file != nullptr;
}

static bool WriteToFile(void *context, std::uint64_t offset, const void *data, std::size_t size) {
  FileSink *sink = static_cast<FileSink *>(context);
  if (!sink->file && !OpenFile(sink)) return false;
  if (offset != sink->end) {
    if (offset > static_cast<std::uint64_t>(LONG_MAX) ||
        std::fseek(sink->file, static_cast<long>(offset), SEEK_SET) != 0)
      return false;
  }
  if (size != 0 && std::fwrite(data, 1, size, sink->file) != size) return false;
  sink->end = offset + size;
  return true;
}

// A failed store leaves its temporary, with every other live one, to the removal at exit.
void StoreImageFile(const char *path, int width, int height, int BPS, SampleRows rows,
                    const char *description) {
  FileSink sink{path, nullptr, 0, false};
  bool stored = StoreImageSink(WriteToFile, &sink, path, width, height, BPS, rows, description);
  if (sink.file) {
    // A full disk shows only when the buffered bytes go out.
    if (std::fflush(sink.file) != 0) stored = false;
    if (stored && sink.temporary && !FinishStoreFile(fileno(sink.file))) stored = false;
    if (std::fclose(sink.file) != 0) stored = false;
  }
  if (stored && sink.temporary) stored = CommitStoreFile();
  if (!stored) PathError(path, "file not stored.");
}
