// What the 2D and 3D relaxation kernels share about one cell: its link weights, the pad values
// that carry the electrodes, and the flux sums of the two electrode layers. Included by each
// kernel build, so kAxis and Field are those of the build.
#pragma once

#include <cstdint>

#include "imagelib/variant.h"

// Single precision (exact); promoted to long double where it meets a value.
static const float kHalf = 0.5f;

// Link weight across one face of a conducting cell: 1 to a conducting neighbour inside the
// image, 2 across an electrode face (half a cell to the electrode), 0 across the other faces.
static inline int LinkWeight(bool inside, const signed char *code, std::int64_t neighbour,
                             Axis axis) {
  if (inside) return code[neighbour] != 0;
  return axis == kAxis ? 2 : 0;
}

// Pad value across a face: an electrode's shifted potential (-0.5 or +0.5) times its weight 2.
static inline Field PadValue(Axis axis, bool high) {
  if (axis != kAxis) return 0;
  return high ? Field(1) : Field(-1);
}

// The two electrode sums, each term added in extended precision as it comes.
struct FluxSums {
  long double low = 0, high = 0;
};
