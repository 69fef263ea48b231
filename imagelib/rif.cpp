// TIFF reader: the first image of a file, one channel of 1 to 16 bits per sample, in strips,
// uncompressed, PackBits or LZW, either byte order, either fill order, with or without horizontal
// differencing. Every failure prints "path : message" and ends the process with status 1; a few
// irregularities at the end of a strip print a warning and reading goes on.
#include "imagelib/rif.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imagelib/error.h"
#include "imagelib/tiff_format.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Format constants

constexpr std::uint32_t kPhotometricMissing = 65536;  // no SHORT value can be this

// LZW codes and table bounds, as the decoder's int codes compare with them.
constexpr int kLZWClear = tiff::lzw::kClear;
constexpr int kLZWEnd = tiff::lzw::kEnd;
constexpr int kLZWFirst = tiff::lzw::kFirst;        // first table code
constexpr int kLZWLimit = tiff::lzw::kLimit;        // one past the last table code
constexpr int kLZWEntries = kLZWLimit - kLZWFirst;  // 3838 table entries
constexpr int kLZWRing = kLZWEntries + 1;  // longest string: a root byte plus one per entry
constexpr int kLZWMinBits = tiff::lzw::kMinBits;
constexpr int kLZWMaxBits = tiff::lzw::kMaxBits;

// ---------------------------------------------------------------------------------------------
// Module state: one file is read at a time.

const char *Path;
FILE *file;
int (*Get1)();
std::uint32_t (*Get2)();
std::uint32_t (*Get4)();
const std::uint8_t *fillOrder;  // bitN or bitR: every strip byte passes through it
std::uint32_t bytes;            // bytes of the current strip not fetched yet

struct BitTables {
  std::uint8_t normal[256];
  std::uint8_t reversed[256];
};

constexpr BitTables MakeBitTables() {
  BitTables t{};
  for (int v = 0; v < 256; ++v) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (v & (1 << b)) r |= 0x80 >> b;
    t.normal[v] = static_cast<std::uint8_t>(v);
    t.reversed[v] = static_cast<std::uint8_t>(r);
  }
  return t;
}

constexpr BitTables kBitTables = MakeBitTables();
const std::uint8_t *const bitN = kBitTables.normal;
const std::uint8_t *const bitR = kBitTables.reversed;

// PackBits run state.
std::int32_t MPBlen;
int MPBrep;

// LZW state. Entries at or above LZWcode are never read, so nothing here is cleared between strips.
std::uint32_t LZWbuf;   // bit buffer: fetched bytes enter at the low end
std::int32_t LZWnum;    // buffered bits below the next code; negative while bits are missing
int LZWlen;             // code width, 9 to 12 bits
int LZWmask;            // 2^LZWlen - 1
std::uint16_t LZWcode;  // next free table code
std::uint16_t LZWold;   // the previous code; kLZWClear when the next code starts a table
std::int32_t LZWrem;    // bytes of the current string not handed out yet
std::uint8_t LZWring[kLZWRing];      // the current string, last byte first
std::int32_t LZWbase;                // ring position of its last byte
std::int32_t LZWsize;                // length of the current string
std::uint16_t LZWfirst;              // first byte of the current string
std::uint16_t LZWHead[kLZWEntries];  // table entry k: the code of its prefix, at k - kLZWFirst
std::uint8_t LZWTail[kLZWEntries];   // table entry k: its last byte, at k - kLZWFirst

// ---------------------------------------------------------------------------------------------
// Reports: "path : message" ends the process, "path : message (warning)." lets reading go on.

[[noreturn]] void ReaderError(const char *message) { PathError(Path, message); }

void ReaderWarning(const char *message) { PathWarning(Path, message); }

// "%s" in the format takes the strip table's name, "offset" or "bytes count".
[[noreturn]] void StripTableError(const char *format, const char *name) {
  char message[64];
  std::snprintf(message, sizeof message, format, name);
  ReaderError(message);
}

// ---------------------------------------------------------------------------------------------
// Byte sources and byte-order readers

// Offsets are unsigned 32-bit in the format; 64-bit positions reach all of them.
void Seek(std::uint32_t offset) { fseeko(file, static_cast<off_t>(offset), SEEK_SET); }

int GetChar() {
  int c = std::getc(file);
  if (c == EOF) ReaderError("unexpected end of file.");
  return c;
}

std::uint32_t Get2I() {
  std::uint32_t low = static_cast<std::uint32_t>(Get1());
  return low + 256u * static_cast<std::uint32_t>(Get1());
}

std::uint32_t Get2M() {
  std::uint32_t high = static_cast<std::uint32_t>(Get1());
  return 256u * high + static_cast<std::uint32_t>(Get1());
}

std::uint32_t Get4I() {
  std::uint32_t value = 0;
  for (int shift = 0; shift < 32; shift += 8) value |= static_cast<std::uint32_t>(Get1()) << shift;
  return value;
}

std::uint32_t Get4M() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint32_t>(Get1());
  return value;
}

// One byte of the current strip, counted down and mapped through the fill-order table.
int FetchStripByte(const char *tooFew) {
  if (bytes == 0) ReaderError(tooFew);
  --bytes;
  return fillOrder[GetChar()];
}

// ---------------------------------------------------------------------------------------------
// Uncompressed strips

void InitNICDecode(std::uint32_t offset, std::uint32_t count) {
  Seek(offset);
  bytes = count;
}

int NICDecode() { return FetchStripByte("too few codes."); }

void TermNICDecode() {
  if (bytes != 0) ReaderWarning("too many codes");
}

// ---------------------------------------------------------------------------------------------
// PackBits strips

void InitMPBDecode(std::uint32_t offset, std::uint32_t count) {
  Seek(offset);
  bytes = count;
  MPBlen = 0;
}

int MPBDecode() {
  if (MPBlen < 0) {
    ++MPBlen;
    return MPBrep;
  }
  if (MPBlen > 0) {
    --MPBlen;
    return FetchStripByte("MPB too few codes.");
  }
  int header;
  do {
    header = FetchStripByte("MPB too few codes.");
  } while (header == 128);  // NB: 128 is a header that does nothing
  if (header < 128) {
    MPBlen = header;
    return FetchStripByte("MPB too few codes.");
  }
  MPBlen = header - 256;
  MPBrep = FetchStripByte("MPB too few codes.");
  return MPBrep;
}

void TermMPBDecode() {
  if (MPBlen != 0)
    ReaderWarning("MPB too many data");
  else if (bytes != 0)
    ReaderWarning("MPB too many code");
}

// ---------------------------------------------------------------------------------------------
// LZW strips

void InitLZWDecode(std::uint32_t offset, std::uint32_t count) {
  Seek(offset);
  bytes = count;
  LZWnum = 0;
  LZWlen = kLZWMinBits;
  LZWmask = (1 << kLZWMinBits) - 1;
  LZWrem = 0;
  LZWold = kLZWClear;
  LZWcode = kLZWFirst;
}

void LZWFeed(int b) {
  LZWbuf = (LZWbuf << 8) | static_cast<std::uint32_t>(b);
  LZWnum += 8;
}

int LZWNextCode() {
  LZWnum -= LZWlen;
  while (LZWnum < 0) LZWFeed(FetchStripByte("LZW too few codes."));
  return static_cast<int>((LZWbuf >> LZWnum) & static_cast<std::uint32_t>(LZWmask));
}

// Writes the string of a code below LZWcode into the ring, last byte first from position 0.
void LZWExpand(int code) {
  int n = 0;
  while (code >= kLZWFirst) {
    LZWring[n++] = LZWTail[code - kLZWFirst];
    code = LZWHead[code - kLZWFirst];
  }
  LZWring[n++] = static_cast<std::uint8_t>(code);
  LZWbase = 0;
  LZWsize = n;
  LZWfirst = static_cast<std::uint16_t>(code);
}

int LZWDecode() {
  if (LZWrem == 0) {
    int code = LZWNextCode();
    for (;;) {
      if (code == kLZWEnd) ReaderError("LZW unexpected end of code.");
      if (code != kLZWClear) break;
      LZWlen = kLZWMinBits;
      LZWmask = (1 << kLZWMinBits) - 1;
      LZWold = kLZWClear;
      code = LZWNextCode();
    }
    if (LZWold == kLZWClear) {
      // A new table begins with a plain byte and defines no entry.
      if (code >= kLZWClear) ReaderError("LZW bad code after clear code.");
      LZWring[0] = static_cast<std::uint8_t>(code);
      LZWbase = 0;
      LZWsize = 1;
      LZWfirst = static_cast<std::uint16_t>(code);
      LZWcode = kLZWFirst;
      LZWold = static_cast<std::uint16_t>(code);
      LZWrem = 1;
    } else {
      if (LZWcode == kLZWLimit) ReaderError("LZW missing clear code.");
      if (code > LZWcode) ReaderError("LZW bad code.");
      if (code < LZWcode) {
        LZWExpand(code);
      } else {
        // NB: the code defined by this very code: the previous string plus its own first byte,
        // placed in front of the previous string, which the ring still holds.
        LZWbase = (LZWbase + kLZWRing - 1) % kLZWRing;
        LZWring[LZWbase] = static_cast<std::uint8_t>(LZWfirst);
        ++LZWsize;
      }
      LZWrem = LZWsize;
      LZWHead[LZWcode - kLZWFirst] = LZWold;
      LZWTail[LZWcode - kLZWFirst] = static_cast<std::uint8_t>(LZWfirst);
      ++LZWcode;
      // NB: the width grows one code early, as the writer adds its entry one code before we do.
      if (LZWcode == LZWmask && LZWlen < kLZWMaxBits) {
        ++LZWlen;
        LZWmask = LZWmask * 2 + 1;
      }
      LZWold = static_cast<std::uint16_t>(code);
    }
  }
  --LZWrem;
  return LZWring[(LZWrem + LZWbase) % kLZWRing];
}

void TermLZWDecode() {
  if (LZWrem > 0) {
    ReaderWarning("LZW too many data");
    return;
  }
  LZWnum -= LZWlen;
  while (LZWnum < 0 && bytes != 0) {
    --bytes;
    LZWFeed(fillOrder[GetChar()]);
  }
  const std::uint32_t mask = static_cast<std::uint32_t>(LZWmask);
  if (LZWnum >= 0) {
    if (bytes != 0) {
      ReaderWarning("LZW too many code");
    } else if (((LZWbuf >> LZWnum) & mask) != kLZWEnd &&
               ((LZWbuf >> (LZWnum + 1)) & (mask >> 1)) != kLZWEnd) {
      // NB: a writer may end with the end code at the width in force before its last change.
      ReaderWarning("LZW missing end of code");
    }
  } else if (!(LZWnum == -1 && (LZWbuf & (mask >> 1)) == kLZWEnd)) {
    ReaderWarning("LZW missing end of code");
  }
}

// ---------------------------------------------------------------------------------------------
// Memory
//
// A file can claim far more than it holds: 2^31 - 1 rows, strips or description bytes in a file of
// a hundred bytes. Arrays filled from the file therefore grow with what has been read, doubling up
// to their claimed size, so what a file makes the reader allocate follows the data it supplies.

constexpr size_t kFirstCapacity = 4096;

// Makes room for `needed` elements, at most `limit`; false when the allocation fails.
template <typename T>
bool Reserve(T *&array, size_t &capacity, size_t needed, size_t limit) {
  if (needed <= capacity) return true;
  size_t next = capacity > limit / 2 ? limit : capacity * 2;
  if (next < kFirstCapacity) next = kFirstCapacity < limit ? kFirstCapacity : limit;
  if (next < needed) next = needed;
  T *grown = static_cast<T *>(std::malloc(next * sizeof(T)));
  if (!grown) return false;
  if (capacity != 0) std::memcpy(grown, array, capacity * sizeof(T));
  std::free(array);
  array = grown;
  capacity = next;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Directory

// Positions the file at the type of the first entry with this tag; false when there is none.
// The directory is searched afresh for every tag, so the first of two equal tags counts.
bool FindTag(std::uint32_t directory, int tag) {
  Seek(directory);
  std::uint32_t n = Get2();
  for (std::uint32_t i = 0; i < n; ++i) {
    if (static_cast<int>(Get2()) == tag) return true;
    for (int skip = 0; skip < 10; ++skip) Get1();
  }
  return false;
}

// The value of a SHORT entry with count 1, or `fallback` for anything else.
std::uint32_t ShortTag(std::uint32_t directory, int tag, std::uint32_t fallback) {
  if (!FindTag(directory, tag) || Get2() != tiff::kShort || Get4() != 1) return fallback;
  return Get2();
}

// The value of a SHORT or LONG entry with count 1, or `fallback` for anything else.
std::uint32_t ShortOrLongTag(std::uint32_t directory, int tag, std::uint32_t fallback) {
  if (!FindTag(directory, tag)) return fallback;
  std::uint32_t type = Get2();
  if (type != tiff::kShort && type != tiff::kLong) return fallback;
  if (Get4() != 1) return fallback;
  return type == tiff::kShort ? Get2() : Get4();
}

std::uint32_t ImageSize(std::uint32_t directory, int tag) {
  std::uint32_t size = ShortOrLongTag(directory, tag, 0);
  if (size == 0) ReaderError("missing image size.");
  return size;
}

char *ReadDescription(std::uint32_t directory) {
  if (!FindTag(directory, tiff::kImageDescription) || Get2() != tiff::kAscii) return nullptr;
  const size_t n = Get4();
  if (n > 4) Seek(Get4());
  char *text = nullptr;
  size_t capacity = 0, got = 0;
  if (!Reserve(text, capacity, 1, n + 1))
    ReaderError("no allocatable memory for image description.");
  while (got < n) {
    if (!Reserve(text, capacity, got + 2, n + 1))
      ReaderError("no allocatable memory for image description.");
    const size_t want = capacity - 1 - got;
    const size_t read = std::fread(text + got, 1, want, file);
    got += read;
    if (read != want) ReaderError("missing image description.");
  }
  text[n] = '\0';
  return text;
}

// The n values of StripOffsets or StripByteCounts; `name` completes the messages.
std::uint32_t *GetStrip(std::uint32_t directory, int tag, std::uint32_t n, const char *name) {
  std::uint32_t *table = nullptr;
  size_t capacity = 0;
  if (!Reserve(table, capacity, 1, n)) StripTableError("no allocatable memory for strip %s.", name);
  if (!FindTag(directory, tag)) StripTableError("missing strip %s.", name);
  const std::uint32_t type = Get2();
  if (type != tiff::kShort && type != tiff::kLong) StripTableError("missing strip %s.", name);
  if (Get4() != n) StripTableError("bad number of strip %s.", name);
  // Values that fit the 4-byte value field stand in it; others lie at the offset it holds.
  if (n > (type == tiff::kShort ? 2u : 1u)) Seek(Get4());
  for (std::uint32_t k = 0; k < n; ++k) {
    if (!Reserve(table, capacity, size_t{k} + 1, n))
      StripTableError("no allocatable memory for strip %s.", name);
    table[k] = type == tiff::kShort ? Get2() : Get4();
  }
  return table;
}

// ---------------------------------------------------------------------------------------------
// Samples

struct StripDecoder {
  void (*start)(std::uint32_t offset, std::uint32_t count);
  int (*source)();
  void (*end)();
};

constexpr StripDecoder kNICDecoder = {InitNICDecode, NICDecode, TermNICDecode};
constexpr StripDecoder kMPBDecoder = {InitMPBDecode, MPBDecode, TermMPBDecode};
constexpr StripDecoder kLZWDecoder = {InitLZWDecode, LZWDecode, TermLZWDecode};

// One row of `width` samples of `bps` bits. Packed rows are a bit string, most significant bit
// first, that starts afresh at every row.
void ReadRow(std::uint16_t *row, size_t width, int bps, std::uint32_t mask) {
  if (bps == 8) {
    for (size_t x = 0; x < width; ++x) row[x] = static_cast<std::uint16_t>(Get1());
  } else if (bps == 16) {
    for (size_t x = 0; x < width; ++x) row[x] = static_cast<std::uint16_t>(Get2());
  } else {
    std::uint32_t window = 0;  // its low `have` bits are not yet used; never more than 23 of them
    int have = 0;
    for (size_t x = 0; x < width; ++x) {
      while (have < bps) {
        window = (window << 8) | static_cast<std::uint32_t>(Get1());
        have += 8;
      }
      have -= bps;
      row[x] = static_cast<std::uint16_t>((window >> have) & mask);
    }
  }
}

void UndoDifferencing(std::uint16_t *row, size_t width, std::uint32_t mask) {
  for (size_t x = 1; x < width; ++x)
    row[x] = static_cast<std::uint16_t>((row[x - 1] + row[x]) & mask);
}

// Where the trial block's address goes, so that the trial is a real request: an optimiser may
// drop a malloc/free pair whose pointer nobody sees, and the check would then depend on the
// compiler. Storing the address touches none of the block's pages.
void *volatile trialBlock;

// An image too large for memory fails before any of it is decoded: its rows are asked for as one
// allocation, given back at once. The rows themselves are allocated as they are decoded. Each row
// also costs its pointer and the allocator's bookkeeping, which dominate for narrow images.
void CheckImageFits(size_t width, size_t height) {
  const size_t rowBytes = 3 * sizeof(std::uint16_t *) + width * sizeof(std::uint16_t);
  if (height > SIZE_MAX / rowBytes) ReaderError("no allocatable memory for cell.");
  trialBlock = std::malloc(height * rowBytes);
  if (!trialBlock) ReaderError("no allocatable memory for cell.");
  std::free(trialBlock);
  trialBlock = nullptr;
}

std::uint16_t *AllocateRow(size_t width) {
  auto *row = static_cast<std::uint16_t *>(std::malloc(width * sizeof(std::uint16_t)));
  if (!row) ReaderError("no allocatable memory for cell.");
  return row;
}

// Opens the file and reads its header: the byte order and the first directory's offset.
std::uint32_t ReadHeader(const char *path) {
  Path = path;
  // Only a regular file is an image: a FIFO would block the open or the first read, and a directory
  // or a device would give whatever it gives. The second look catches a swap after the first.
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) ReaderError("file not found.");
  file = std::fopen(path, "rb");
  if (!file) ReaderError("file not found.");
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) ReaderError("file not found.");
  const int mark = std::getc(file);
  if (mark == EOF) ReaderError("unexpected end of file.");
  if (mark == 'I') {
    Get2 = Get2I;
    Get4 = Get4I;
  } else if (mark == 'M') {
    Get2 = Get2M;
    Get4 = Get4M;
  } else {
    ReaderError("bad magic number.");
  }
  Get1 = GetChar;
  const int second = std::getc(file);
  if (second == EOF) ReaderError("unexpected end of file.");
  if (second != mark) ReaderError("bad magic number.");
  if (Get2() != tiff::kMagic) ReaderError("bad magic number.");
  const std::uint32_t directory = Get4();
  if (directory == 0) ReaderError("no image file directory.");
  return directory;
}

int ReadBitsPerSample(std::uint32_t directory) {
  const std::uint32_t bps = ShortTag(directory, tiff::kBitsPerSample, 1);
  if (bps < 1 || bps > 16) ReaderError("bad bits per sample.");
  return static_cast<int>(bps);
}

// How the samples are stored, from the tags that only a read of the rows examines.
struct Layout {
  StripDecoder decoder;
  std::uint32_t rps;
  bool differencing;
};

Layout ReadLayout(std::uint32_t directory, std::uint32_t height) {
  Layout layout{kNICDecoder, height, false};
  switch (ShortTag(directory, tiff::kCompression, tiff::kNone)) {
    case tiff::kNone: break;
    case tiff::kLZW: layout.decoder = kLZWDecoder; break;
    case tiff::kPackBits: layout.decoder = kMPBDecoder; break;
    default: ReaderError("unknown image compression method.");
  }
  switch (ShortTag(directory, tiff::kPhotometric, kPhotometricMissing)) {
    // Validated only: samples are returned as stored.
    case tiff::kWhiteIsZero:
    case tiff::kBlackIsZero:
    case tiff::kPalette:
    case tiff::kTransparencyMask: break;
    default: ReaderError("bad photometric interpretation.");
  }
  switch (ShortTag(directory, tiff::kFillOrder, tiff::kHighBitFirst)) {
    case tiff::kHighBitFirst: fillOrder = bitN; break;
    case tiff::kLowBitFirst: fillOrder = bitR; break;
    default: ReaderError("unknown fill order.");
  }
  if (ShortTag(directory, tiff::kSamplesPerPixel, 1) != 1) ReaderError("bad samples per pixel.");
  layout.rps = ShortOrLongTag(directory, tiff::kRowsPerStrip, height);
  if (layout.rps > height) layout.rps = height;
  if (layout.rps == 0) ReaderError("bad rows per strip.");
  if (ShortTag(directory, tiff::kPlanarConfiguration, tiff::kChunky) != tiff::kChunky)
    ReaderError("bad planar configuration.");
  switch (ShortTag(directory, tiff::kPredictor, tiff::kNoPredictor)) {
    case tiff::kNoPredictor: break;
    case tiff::kHorizontalDifferencing: layout.differencing = true; break;
    default: ReaderError("unknown differencing predictor.");
  }
  return layout;
}

RowWiseImage ReadSamples(std::uint32_t directory, std::uint32_t width, std::uint32_t height,
                         int bps, const Layout &layout) {
  CheckImageFits(width, height);
  const std::uint32_t rps = layout.rps;
  const std::uint32_t strips = (height + rps - 1) / rps;
  std::uint32_t *offsets = GetStrip(directory, tiff::kStripOffsets, strips, "offset");
  std::uint32_t *counts = GetStrip(directory, tiff::kStripByteCounts, strips, "bytes count");

  const std::uint32_t mask = 65535u >> (16 - bps);
  Get1 = layout.decoder.source;
  std::uint16_t **image = nullptr;
  size_t capacity = 0;
  for (std::uint32_t i = 0; i < height; ++i) {
    if (i % rps == 0) layout.decoder.start(offsets[i / rps], counts[i / rps]);
    if (!Reserve(image, capacity, size_t{i} + 1, height))
      ReaderError("no allocatable memory for cell.");
    std::uint16_t *row = image[i] = AllocateRow(width);
    ReadRow(row, width, bps, mask);
    if (i + 1 == height || (i + 1) % rps == 0) layout.decoder.end();
    if (layout.differencing) UndoDifferencing(row, width, mask);
  }
  std::free(offsets);
  std::free(counts);
  return image;
}

}  // namespace

void ReadImageFile(const char *path, int *width, int *height, int *BPS, RowWiseImage *rows,
                   char **description) {
  const std::uint32_t directory = ReadHeader(path);
  std::uint32_t w = 0, h = 0;
  if (width || height || rows) {
    w = ImageSize(directory, tiff::kImageWidth);
    h = ImageSize(directory, tiff::kImageLength);
    if (static_cast<std::int32_t>(w) < 0) ReaderError("too large image size.");
    if (static_cast<std::int32_t>(h) < 0) ReaderError("too large image size.");
    if (width) *width = static_cast<int>(w);
    if (height) *height = static_cast<int>(h);
  }
  int bps = 1;
  if (BPS || rows) bps = ReadBitsPerSample(directory);
  if (BPS) *BPS = bps;
  if (description) *description = ReadDescription(directory);
  if (rows) *rows = ReadSamples(directory, w, h, bps, ReadLayout(directory, h));
  std::fclose(file);
}

void FreeRow(RowWiseImage image, int y) {
  std::free(image[y]);
  image[y] = nullptr;
}

void FreeRowWiseImage(RowWiseImage image, int height) {
  for (int y = 0; y < height; ++y) std::free(image[y]);
  std::free(image);
}
