// LZW strips written code by code, for fixtures that hold exactly the fault they show.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "imagelib/tiff_format.h"
#include "tests/support/tiff_builder.h"

// LZW codes at the widths the decoder reads them: counting the first code of a strip, or the code
// after a clear code, as code 1, codes 1 to 254 take 9 bits, up to 766 10 bits, up to 1790 11 bits,
// later ones 12. A clear or end code takes the width of the code it stands in place of.
class LzwCodes {
 public:
  LzwCodes &Code(std::uint32_t code) {
    codes_.push_back({code, Width()});
    ++n_;
    return *this;
  }
  LzwCodes &Clear() {
    codes_.push_back({tiff::lzw::kClear, Width()});
    n_ = 0;
    return *this;
  }
  LzwCodes &End() {
    codes_.push_back({tiff::lzw::kEnd, Width()});
    return *this;
  }
  // A code at an explicit width, counted like any other.
  LzwCodes &CodeAt(std::uint32_t code, int width) {
    codes_.push_back({code, width});
    ++n_;
    return *this;
  }
  LzwCodes &EndAt(int width) {
    codes_.push_back({tiff::lzw::kEnd, width});
    return *this;
  }
  int Width() const {
    const int m = n_ + 1;
    return m <= 254 ? 9 : m <= 766 ? 10 : m <= 1790 ? 11 : 12;
  }
  size_t Bits() const {
    size_t bits = 0;
    for (const auto &c : codes_) bits += c.second;
    return bits;
  }
  Bytes Pack() const { return PackCodes(codes_); }

 private:
  std::vector<std::pair<std::uint32_t, int>> codes_;
  int n_ = 0;
};
