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

// The planes of the wavefront are groups of kPlaneRows rows, so that a lexicographic stage has
// rows to stagger; unlike 3D, the long 2D rows gain from it even on sparse masks (about 25 % at
// porosity 0.3 and 0.5 on 2048^2).
constexpr int kPlaneRows = kStaggeredRows;

// Planes in flight per fused pass: a budget the second-level cache holds.
constexpr std::size_t kRowBudget2D = std::size_t{512} << 10;

// Lexicographic sweeps run as interleaved chains (sweep_chains.h) from this many of their planes
// on (five chains), and on a team of n threads only from 16n planes on (PlanChains says exactly).
// Short images leave fewer chains, which lose to the staggered rows below when the rows are long
// and the mask dense (one CPU, 2048 x 16, four chains: 16 % faster at porosity 0.5, 14 % slower at
// 0.9; 2048 x 20: 26 % and 4 % faster).
constexpr int kLeastChainedPlanes = 20;

// Whether `count` lexicographic sweeps, `depth` a pass, run as chains on `threads` threads (where
// their lists can be mapped).
inline bool Chained2D(bool red_black, int Nx, int Ny, std::uint32_t count, std::uint32_t depth,
                      int threads) {
  if (red_black) return false;
  const ChainPlan plan = PlanChains(Nx, Ny, 1, count, depth, threads);
  return plan.planes >= kLeastChainedPlanes && plan.runs;
}

// `count` lexicographic sweeps as chains, `depth` of them a pass; false, having changed nothing,
// where chains do not run.
template <bool RedBlack, class Field>
bool RelaxChainedSweeps2D(const signed char *code, Field *field, int Nx, int Ny,
                          std::uint32_t count, std::uint32_t depth, int threads) {
  if (RedBlack || PlanesOfRows(Ny, ChainedPlaneRows(Nx)) < kLeastChainedPlanes) return false;
  const std::ptrdiff_t sy = static_cast<std::ptrdiff_t>(Nx) + 2;
  auto update = [=](Field *p, Field r) { *p = RelaxedValue2D(*p, p[-sy], p[-1], p[1], p[sy], r); };
  return RunChainedSweeps(code, field + sy + 1, Nx, Ny, 1, sy, 0, count, depth, threads,
                          kReciprocals2D<Field>, update);
}

// `count` sweeps row by row, `depth` of them fused in one pass over memory.
template <bool RedBlack, class Field>
void RelaxRowSweeps2D(const signed char *code, Field *field, int Nx, int Ny, std::uint32_t count,
                      std::uint32_t depth, int threads) {
  const std::ptrdiff_t sy = static_cast<std::ptrdiff_t>(Nx) + 2;
  const Field *const R = kReciprocals2D<Field>;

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

  // One stage on plane q. Red-black: the two passes of a colour merged (a cell reads only the
  // other colour).
  auto plane = [&](int colour, int q, int) {
    const int y = kPlaneRows * q;
    const int end = Ny - y < kPlaneRows ? Ny : y + kPlaneRows;
    if constexpr (RedBlack) {
      for (int r = y; r < end; ++r) ForRelaxedCells(codes(r), Nx, ColourCells(colour, r), row(r));
    } else if (end - y == kPlaneRows) {
      ForStaggeredRows(y, Nx, codes, row);
    } else {
      for (int r = y; r < end; ++r) ForRelaxedCells(codes(r), Nx, kAllCells, row(r));
    }
  };
  RunSweeps<RedBlack>(PlanesOfRows(Ny, kPlaneRows), 1, count, depth, threads, plane);
}

// `count` sweeps (none for 0) in place, `depth` of them fused in one pass over memory (as chains or
// as rows), on up to `threads` threads. RelaxSweeps2D below chooses the depth.
template <bool RedBlack, class Field>
void RelaxFusedSweeps2D(const signed char *code, Field *field, int Nx, int Ny, std::uint32_t count,
                        std::uint32_t depth, int threads = 1) {
  if (!RelaxChainedSweeps2D<RedBlack>(code, field, Nx, Ny, count, depth, threads))
    RelaxRowSweeps2D<RedBlack>(code, field, Nx, Ny, count, depth, threads);
}

}  // namespace sweep

// Runs `count` sweeps (none for 0) in place, on `threads` threads: by default one per CPU the
// process may use.
template <bool RedBlack, class Field>
void RelaxSweeps2D(const signed char *code, Field *field, int Nx, int Ny, std::uint32_t count,
                   int threads = UsableCpus()) {
  if (sweep::RelaxChainedSweeps2D<RedBlack>(code, field, Nx, Ny, count, sweep::kChainedSweeps,
                                            threads))
    return;
  // Chains declined: the rows take the depth that suits them, not the chains'.
  const std::size_t plane_bytes =
      sweep::kPlaneRows * (static_cast<std::size_t>(Nx) + 2) * sizeof(Field);
  const std::uint32_t depth =
      sweep::FusionDepth(RedBlack ? 2 : 1, plane_bytes, sweep::kRowBudget2D);
  sweep::RelaxRowSweeps2D<RedBlack>(code, field, Nx, Ny, count, depth, threads);
}
