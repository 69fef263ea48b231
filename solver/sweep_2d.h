// Relaxation sweeps of the 2D kernel, exact to the bit against the plain four-pass (red-black)
// or cell-by-cell (lexicographic) loops.
//
// code: Nx * Ny neighbour codes, cell (y, x) at y * Nx + x.
// field: padded shifted potentials, cell (y, x) at (y + 1) * (Nx + 2) + (x + 1), with the pads
// that face the image already set. Only cells with code >= 2 change.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "solver/sweep_chains.h"
#include "solver/sweep_rows.h"
#include "solver/sweep_threads.h"
#include "solver/usable_cpus.h"

namespace sweep {

// R[k] = 1 / (k - 1), the nearest value of the field type (IEEE division rounds to nearest).
template <class Field>
constexpr Field kReciprocals2D[8] = {
    0, 0, Field(1) / 1, Field(1) / 2, Field(1) / 3, Field(1) / 4, Field(1) / 5, Field(1) / 6};

// One update, every term in extended precision and in this order, rounded once when returned
// (why not narrower: see RelaxedValue3D).
template <class Field>
inline Field RelaxedValue2D(Field u, Field up, Field left, Field right, Field down, Field r) {
  using Ext = long double;
  const Ext sum = ((Ext(up) + Ext(left)) + Ext(right)) + Ext(down);
  return static_cast<Field>(Ext(-0.5f) * Ext(u) + (sum * Ext(1.5f)) * Ext(r));
}

// The planes of the wavefront are strips of kStripRows rows, so that a lexicographic stage has
// rows to stagger; unlike 3D, the long 2D rows gain from it even on sparse masks (about 25 % at
// porosity 0.3 and 0.5 on 2048^2).
constexpr int kStripRows = kStaggeredRows;

// Strips in flight per fused pass: a budget the second-level cache holds.
constexpr std::size_t kRowBudget2D = std::size_t{512} << 10;

// Lexicographic sweeps run as interleaved chains (sweep_chains.h) from this many of their strips
// on (five chains). Short images leave fewer chains, which lose to the staggered rows below when
// the rows are long and the mask dense (one CPU, 2048 x 16, four chains: 16 % faster at porosity
// 0.5, 14 % slower at 0.9; 2048 x 20: 26 % and 4 % faster).
constexpr int kLeastChainedStrips = 20;

inline bool Chained2D(bool red_black, int Nx, int Ny) {
  return !red_black && Strips(Ny, ChainedStripRows(Nx)) >= kLeastChainedStrips;
}

// `count` sweeps (none for 0) in place, `depth` of them fused in one pass over memory, on up to
// `threads` threads. RelaxSweeps2D below chooses the depth.
template <bool RedBlack, class Field>
void RelaxFusedSweeps2D(const signed char *code, Field *field, int Nx, int Ny, std::uint32_t count,
                        std::uint32_t depth, int threads = 1) {
  const std::ptrdiff_t sy = static_cast<std::ptrdiff_t>(Nx) + 2;
  const Field *const R = kReciprocals2D<Field>;

  if (Chained2D(RedBlack, Nx, Ny)) {
    auto update = [=](Field *p, Field r) {
      *p = RelaxedValue2D(*p, p[-sy], p[-1], p[1], p[sy], r);
    };
    if (RunChainedSweeps(code, field + sy + 1, Nx, Ny, 1, sy, 0, count, depth, threads, R, update))
      return;
  }

  auto codes = [&](int y) { return code + static_cast<std::ptrdiff_t>(y) * Nx; };
  // The update of the relaxed cells of row y.
  auto row = [&](int y) {
    const signed char *c = codes(y);
    Field *f = field + (static_cast<std::ptrdiff_t>(y) + 1) * sy + 1;
    return [=](int x) {
      Field *p = f + x;
      *p = RelaxedValue2D(*p, p[-sy], p[-1], p[1], p[sy], R[c[x]]);
    };
  };

  // One stage on strip s. Red-black: the two passes of a colour merged (a cell reads only the
  // other colour).
  auto strip = [&](int colour, int s, int) {
    const int y = kStripRows * s;
    const int end = Ny - y < kStripRows ? Ny : y + kStripRows;
    if constexpr (RedBlack) {
      for (int r = y; r < end; ++r) ForRelaxedCells(codes(r), Nx, ColourCells(colour, r), row(r));
    } else if (end - y == kStripRows) {
      ForStaggeredRows(y, Nx, codes, row);
    } else {
      for (int r = y; r < end; ++r) ForRelaxedCells(codes(r), Nx, kAllCells, row(r));
    }
  };
  RunSweeps<RedBlack>(Strips(Ny, kStripRows), 1, count, depth, threads, strip);
}

}  // namespace sweep

// Runs `count` sweeps (none for 0) in place, on `threads` threads: by default one per CPU the
// process may use.
template <bool RedBlack, class Field>
void RelaxSweeps2D(const signed char *code, Field *field, int Nx, int Ny, std::uint32_t count,
                   int threads = UsableCpus()) {
  const std::size_t strip_bytes =
      sweep::kStripRows * (static_cast<std::size_t>(Nx) + 2) * sizeof(Field);
  const std::uint32_t depth =
      sweep::Chained2D(RedBlack, Nx, Ny)
          ? sweep::kChainedSweeps
          : sweep::FusionDepth(RedBlack ? 2 : 1, strip_bytes, sweep::kRowBudget2D);
  sweep::RelaxFusedSweeps2D<RedBlack>(code, field, Nx, Ny, count, depth, threads);
}
