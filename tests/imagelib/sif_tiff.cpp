/*
 * Runs the writer's core into a byte vector, and takes TIFF bytes apart again with a plain reader
 * that shares only the format constants with the programs. DecodeImage drives the reading:
 * ParseTiff collects the directory entries, the strips are copied or go through DecodeLzwStrip,
 * and the samples are then picked out of the packed rows. A broken format rule throws
 * std::runtime_error through Require. A TiffView keeps a pointer to the caller's bytes, so these
 * must outlive it. PackRows goes the other way, from samples to strip bytes.
 */
#include "tests/imagelib/sif_tiff.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

#include "imagelib/tiff_format.h"

namespace {

namespace lzw = tiff::lzw;

// The sink writes at a given offset instead of appending, because the writer steps back to
// complete its header: a write inside the existing bytes overwrites them, and one past the end
// grows the vector, with zeros in any gap.
bool AppendToVector(void *context, std::uint64_t offset, const void *data, std::size_t size) {
  Bytes *out = static_cast<Bytes *>(context);
  if (out->size() < offset + size) out->resize(offset + size);
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (size) std::memcpy(out->data() + offset, data, size);
  return true;
}

void Require(bool condition, const std::string &what) {
  if (!condition) throw std::runtime_error(what);
}

}  // namespace

// The row pointers lead into this object's own copy of the samples, so they hold only while it
// lives and samples is not resized. Row y starts at y * width, computed in size_t so that a large
// image does not overflow int.
RowsOf::RowsOf(const Image &image)
    : samples(image.samples), rows(static_cast<std::size_t>(image.height)) {
  for (int y = 0; y < image.height; ++y)
    rows[y] = samples.data() + static_cast<std::size_t>(y) * image.width;
}

Bytes StoreInMemory(const Image &image, const char *description) {
  RowsOf rows(image);
  Bytes out;
  bool stored = StoreImageSink(AppendToVector, &out, "memory", image.width, image.height, image.bps,
                               rows.rows.data(), description);
  // The sink above reports success whatever it is given, so a false result here comes from the
  // writer itself.
  Require(stored, "the writer reported a failed store to memory");
  return out;
}

// Looks at the first byte in memory of a 16-bit 1: it is 1 when the low byte comes first, 0
// otherwise.
bool HostIsLittleEndian() {
  std::uint16_t probe = 1;
  std::uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

long FirstDifference(const Bytes &a, const Bytes &b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  // When one is a prefix of the other, the difference is at the shorter length: 3 and 5 bytes with
  // the same first three give 3.
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}

std::string Hex(const Bytes &bytes, std::size_t from, std::size_t count) {
  std::string text;
  // Comparing i - from with count, not i with from + count, keeps the default count of SIZE_MAX
  // from wrapping around.
  for (std::size_t i = from; i < bytes.size() && i - from < count; ++i) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02X", bytes[i]);
    if (!text.empty()) text += ' ';
    text += cell;
  }
  return text;
}

std::uint32_t TiffView::U16(std::size_t at) const {
  Require(at + 2 <= file->size(), "16-bit field past the end of the file");
  const Bytes &f = *file;
  return little ? f[at] | f[at + 1] << 8 : f[at] << 8 | f[at + 1];
}

// Built from two U16 reads, so both halves get the bounds check and the file's byte order.
std::uint32_t TiffView::U32(std::size_t at) const {
  return little ? U16(at) | U16(at + 2) << 16 : U16(at) << 16 | U16(at + 2);
}

const Entry *TiffView::Find(std::uint16_t tag) const {
  for (const Entry &e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

std::vector<std::uint32_t> TiffView::Values(std::uint16_t tag) const {
  const Entry *e = Find(tag);
  Require(e != nullptr, "tag " + std::to_string(tag) + " missing");
  Require(e->type == tiff::kShort || e->type == tiff::kLong,
          "tag " + std::to_string(tag) + " neither SHORT nor LONG");
  const std::size_t size = e->type == tiff::kShort ? 2 : 4;
  // The value field is treated as a tiny four-byte file of its own, so the same U16 and U32 decode
  // it in the right byte order. It holds either the values or, when they do not fit, their offset
  // in the real file.
  Bytes field(e->value, e->value + tiff::kValueFieldSize);
  TiffView inField = *this;
  inField.file = &field;
  // Two SHORTs or one LONG fit in the field; three SHORTs take 6 bytes and are read from the
  // offset. An inline LONG is therefore the only one, which is why it is read at 0.
  const bool inline_ = e->count * size <= tiff::kValueFieldSize;
  std::vector<std::uint32_t> values;
  for (std::uint32_t i = 0; i < e->count; ++i) {
    if (inline_)
      values.push_back(size == 2 ? inField.U16(i * 2) : inField.U32(0));
    else
      values.push_back(size == 2 ? U16(inField.U32(0) + i * 2) : U32(inField.U32(0) + i * 4));
  }
  return values;
}

std::uint32_t TiffView::Value(std::uint16_t tag) const {
  std::vector<std::uint32_t> values = Values(tag);
  Require(values.size() == 1, "tag " + std::to_string(tag) + " has more than one value");
  return values[0];
}

TiffView ParseTiff(const Bytes &file) {
  TiffView view;
  view.file = &file;
  Require(file.size() >= tiff::kHeaderSize, "shorter than a header");
  Require((file[0] == 'I' && file[1] == 'I') || (file[0] == 'M' && file[1] == 'M'),
          "bad byte-order mark");
  view.little = file[0] == 'I';
  Require(view.U16(2) == tiff::kMagic, "not 42");
  view.directory = view.U32(4);
  const std::uint32_t n = view.U16(view.directory);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t at = view.directory + 2 + tiff::kEntrySize * static_cast<std::size_t>(i);
    Entry e;
    e.tag = static_cast<std::uint16_t>(view.U16(at));
    e.type = static_cast<std::uint16_t>(view.U16(at + 2));
    e.count = view.U32(at + 4);
    // The reads above reach only the first 8 bytes of the entry; this covers the last 4 before
    // they are copied. They stay in file order, since their meaning depends on the type and count.
    Require(at + tiff::kEntrySize <= file.size(), "entry past the end of the file");
    std::memcpy(e.value, &file[at + 8], 4);
    view.entries.push_back(e);
  }
  // The offset of the next directory follows directly after the n entries.
  view.nextDirectory =
      view.U32(view.directory + 2 + tiff::kEntrySize * static_cast<std::size_t>(n));
  return view;
}

LzwStrip DecodeLzwStrip(const std::uint8_t *strip, std::size_t size) {
  const std::size_t total = size * 8;
  std::size_t bit = 0;
  // Takes bits from the most significant end of each byte and moves the shared position on; a code
  // may span several bytes.
  auto read = [&](int width) {
    Require(bit + width <= total, "strip ends before its end code");
    int code = 0;
    for (int i = 0; i < width; ++i, ++bit)
      code = code * 2 + ((strip[bit / 8] >> (7 - bit % 8)) & 1);
    return code;
  };
  std::vector<Bytes> table(lzw::kLimit);
  for (int i = 0; i < lzw::kClear; ++i) table[i] = Bytes{static_cast<std::uint8_t>(i)};
  LzwStrip out;
  Require(read(lzw::kMinBits) == lzw::kClear, "strip does not start with a clear code");
  // A previous of -1 means that no code has been read since the last clear, so there is no string
  // to extend yet.
  int width = lzw::kMinBits, next = lzw::kFirst, previous = -1;
  std::size_t codes = 0;
  for (;;) {
    const int code = read(width);
    if (code == lzw::kClear) {
      // The opening clear code was consumed before the loop, so only later ones are recorded. The
      // count leaves out the clear code itself.
      out.codesBeforeClear.push_back(codes);
      out.clearWidths.push_back(width);
      width = lzw::kMinBits, next = lzw::kFirst, previous = -1, codes = 0;
      continue;
    }
    if (code == lzw::kEnd) {
      out.endWidth = width;
      break;
    }
    ++codes;
    // The first code after a clear stands for a single byte and adds no table entry.
    if (previous < 0) {
      Require(code < lzw::kClear, "table code right after a clear code");
      out.data.push_back(static_cast<std::uint8_t>(code));
      previous = code;
      continue;
    }
    Require(next < lzw::kLimit, "table full without a clear code");
    Require(code <= next, "code beyond the table");
    Bytes string = code < next ? table[code] : table[previous];
    // A code equal to next names the entry about to be made: the previous string plus its own
    // first byte. After "A", such a code gives "AA".
    if (code == next) string.push_back(table[previous][0]);
    table[next] = table[previous];
    table[next].push_back(string[0]);
    ++next;
    out.data.insert(out.data.end(), string.begin(), string.end());
    previous = code;
    // The TIFF early change: one code before the table needs the wider code.
    if (next == (1 << width) - 1 && width < lzw::kMaxBits) ++width;
  }
  // Only the padding of the last byte may follow the end code, at most 7 bits, and it must be
  // zero.
  Require(total - bit < 8, "whole bytes after the end code");
  while (bit < total) {
    Require(((strip[bit / 8] >> (7 - bit % 8)) & 1) == 0, "set bits after the end code");
    ++bit;
  }
  return out;
}

Bytes PackRows(const Image &image, int firstRow, int rowCount, bool little) {
  Bytes out;
  for (int y = firstRow; y < firstRow + rowCount; ++y) {
    if (image.bps == 16) {
      for (int x = 0; x < image.width; ++x) {
        const std::uint16_t v = image.at(x, y);
        out.push_back(static_cast<std::uint8_t>(little ? v : v >> 8));
        out.push_back(static_cast<std::uint8_t>(little ? v >> 8 : v));
      }
      continue;
    }
    // Starting at 8 makes the first bit of every row open a new byte. Three 3-bit samples take 9
    // bits: two bytes, the last 7 bits left zero.
    int filled = 8;  // bits used in the last byte
    for (int x = 0; x < image.width; ++x) {
      for (int b = image.bps - 1; b >= 0; --b) {
        if (filled == 8) out.push_back(0), filled = 0;
        out.back() |= static_cast<std::uint8_t>(((image.at(x, y) >> b) & 1) << (7 - filled));
        ++filled;
      }
    }
  }
  return out;
}

Image DecodeImage(const Bytes &file) {
  const TiffView view = ParseTiff(file);
  Image image;
  image.width = static_cast<int>(view.Value(tiff::kImageWidth));
  image.height = static_cast<int>(view.Value(tiff::kImageLength));
  image.bps =
      view.Find(tiff::kBitsPerSample) ? static_cast<int>(view.Value(tiff::kBitsPerSample)) : 1;
  const std::uint32_t compression =
      view.Find(tiff::kCompression) ? view.Value(tiff::kCompression) : std::uint32_t{tiff::kNone};
  Require(compression == tiff::kNone || compression == tiff::kLZW,
          "compression neither none nor LZW");
  Require(!view.Find(tiff::kPredictor) || view.Value(tiff::kPredictor) == tiff::kNoPredictor,
          "predictor");
  Require(!view.Find(tiff::kFillOrder) || view.Value(tiff::kFillOrder) == tiff::kHighBitFirst,
          "fill order");
  // A missing RowsPerStrip means one strip for the whole image, and a value above the height is
  // cut to it, so the strip count below comes out as 1.
  const std::uint64_t rps = std::min<std::uint64_t>(
      view.Find(tiff::kRowsPerStrip) ? view.Value(tiff::kRowsPerStrip) : image.height,
      image.height);
  const std::vector<std::uint32_t> offsets = view.Values(tiff::kStripOffsets),
                                   counts = view.Values(tiff::kStripByteCounts);
  // Rounded up for a short last strip: 300 rows at 128 per strip make 3 strips, the last with 44
  // rows.
  const std::uint64_t strips = (image.height + rps - 1) / rps;
  Require(offsets.size() == strips && counts.size() == strips, "strip tables of the wrong size");
  const std::size_t rowBytes = (static_cast<std::size_t>(image.width) * image.bps + 7) / 8;
  image.samples.resize(static_cast<std::size_t>(image.width) * image.height);
  for (std::uint64_t k = 0; k < strips; ++k) {
    // Added in 64 bits, so a large offset and count cannot wrap and pass the check.
    Require(static_cast<std::uint64_t>(offsets[k]) + counts[k] <= file.size(),
            "strip past the end");
    const std::uint8_t *strip = file.data() + offsets[k];
    Bytes data = compression == tiff::kLZW ? DecodeLzwStrip(strip, counts[k]).data
                                           : Bytes(strip, strip + counts[k]);
    const std::uint64_t rows = std::min<std::uint64_t>(rps, image.height - k * rps);
    Require(data.size() == rows * rowBytes, "strip of the wrong decoded size");
    for (std::uint64_t r = 0; r < rows; ++r) {
      const std::uint8_t *row = data.data() + r * rowBytes;
      const std::uint64_t y = k * rps + r;
      for (int x = 0; x < image.width; ++x) {
        std::uint32_t v = 0;
        // Only 16-bit samples follow the file's byte order; the other depths are read as a bit
        // string, high bit first. At 12 bits, sample 1 occupies bits 12 to 23 of its row, the low
        // half of byte 1 and all of byte 2.
        if (image.bps == 16) {
          v = view.little ? row[2 * x] | row[2 * x + 1] << 8 : row[2 * x] << 8 | row[2 * x + 1];
        } else {
          for (int b = 0; b < image.bps; ++b) {
            const std::size_t bit = static_cast<std::size_t>(x) * image.bps + b;
            v = v * 2 + ((row[bit / 8] >> (7 - bit % 8)) & 1);
          }
        }
        image.samples[y * image.width + x] = static_cast<std::uint16_t>(v);
      }
    }
  }
  return image;
}

// Masks the raw generator output instead of using a distribution: the standard fixes the mt19937
// sequence but not how distributions use it. At 5 bits the mask is 31.
Image RandomImage(int width, int height, int bps, unsigned seed) {
  std::mt19937 random(seed);
  Image image{width, height, bps, {}};
  image.samples.resize(static_cast<std::size_t>(width) * height);
  for (std::uint16_t &v : image.samples)
    v = static_cast<std::uint16_t>(random() & ((1u << bps) - 1));
  return image;
}
