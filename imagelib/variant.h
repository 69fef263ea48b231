// Build variants. Each program that depends on the electrode axis, the sweep order or the field
// precision is compiled once per variant with these definitions; nothing chooses at run time.
#pragma once

#include <type_traits>

enum Axis { AxisX = 0, AxisY = 1, AxisZ = 2 };

#ifdef ELECTRODE_AXIS
constexpr Axis kAxis = static_cast<Axis>(ELECTRODE_AXIS);
#endif

#ifdef SWEEP_RED_BLACK
constexpr bool kRedBlack = SWEEP_RED_BLACK != 0;
#endif

#ifdef FIELD_BITS
static_assert(FIELD_BITS == 32 || FIELD_BITS == 64, "field precision is 32 or 64 bits");
using Field = std::conditional_t<FIELD_BITS == 32, float, double>;
#endif
