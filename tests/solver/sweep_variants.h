// The sweep orders and field types that the typed sweep tests run.
#pragma once

#include <gtest/gtest.h>

namespace sweeps_setup {

template <bool RB, class F>
struct Variant {
  static constexpr bool kRedBlack = RB;
  using Field = F;
};

using Variants = ::testing::Types<Variant<true, double>, Variant<true, float>,
                                  Variant<false, double>, Variant<false, float>>;
using LexicographicVariants = ::testing::Types<Variant<false, double>, Variant<false, float>>;

}  // namespace sweeps_setup
