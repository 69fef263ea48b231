// Relaxation sweeps of the 3D kernel, exact to the bit against the plain eight-pass (red-black)
// or cell-by-cell (lexicographic) loops.
//
// code: Nx * Ny * Nz neighbour codes, cell (z, y, x) at (z * Ny + y) * Nx + x.
// field: padded shifted potentials, cell (z, y, x) at
// ((z + 1) * (Ny + 2) + (y + 1)) * (Nx + 2) + (x + 1), with the pads that face the volume
// already set. Only cells with code >= 2 change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "solver/sweep_chains.h"
#include "solver/sweep_rows.h"
#include "solver/sweep_threads.h"
#include "solver/usable_cpus.h"

namespace sweep {

// R[k] = 1 / (k - 1), the nearest value of the field type (IEEE division rounds to nearest), for
// the codes 0 to 9: a code is 1 plus the link weights, at most 9 where a one-cell-thick volume
// puts both electrode faces (2 each) and four inner neighbours around a cell.
template <class Field>
constexpr Field kReciprocals3D[10] = {0,
                                      0,
                                      Field(1) / 1,
                                      Field(1) / 2,
                                      Field(1) / 3,
                                      Field(1) / 4,
                                      Field(1) / 5,
                                      Field(1) / 6,
                                      Field(1) / 7,
                                      Field(1) / 8};

// One update, every term in extended precision and in this order, rounded once when returned.
// Neighbours come as previous slice, previous row, previous column, next column, next row,
// next slice. The x87 arithmetic is the main cost left, but it stays: a narrower evaluation
// (double for a float field) rounds the partial sums and products at 53 bits instead of 64, and
// a result that lies that close to a rounding boundary of the field type can then round the
// other way, so no narrower form is exact for every input.
template <class Field>
inline Field RelaxedValue3D(Field u, Field zm, Field ym, Field xm, Field xp, Field yp, Field zp,
                            Field r) {
  using Ext = long double;
  const Ext sum = ((((Ext(zm) + Ext(ym)) + Ext(xm)) + Ext(xp)) + Ext(yp)) + Ext(zp);
  return static_cast<Field>(Ext(-0.5f) * Ext(u) + (sum * Ext(1.5f)) * Ext(r));
}

// Sweeps fused per pass by default: about 4 MiB of planes in flight, which this core's share
// of the last-level cache holds, so several sweeps cost one trip to memory. Measured at 256^3,
// red-black, double: 2 to 4 sweeps per pass gain 10-20 % over 1, 12 lose 15 % (planes spill).
constexpr std::size_t kPlaneBudget3D = std::size_t{4} << 20;

// Rows per band of a wavefront step (see RunWavefront): the stage after a stage then finds most
// of what it reads from the next plane in the first-level cache.
constexpr int kBandRows3D = 4;

// Lexicographic sweeps run as interleaved chains (sweep_chains.h) from this many slices on, and on
// a team of n threads only from about 8n slices on (PlanChains says exactly). With fewer slices
// the lists, kept to half of the volume, leave room for two or three chains, and on a dense mask
// these lose to the rows below, staggered (one CPU, 192^2 x 4 and x 6 slices at porosity 0.9: 43 %
// and 11 % slower, at 0.5 20-30 % faster; with 8 slices, 64^2, 36 % faster at both).
constexpr int kLeastChainedSlices = 8;

// Whether `count` lexicographic sweeps, `depth` a pass, run as chains on `threads` threads (where
// their lists can be mapped).
inline bool Chained3D(bool red_black, int Nx, int Ny, int Nz, std::uint32_t count,
                      std::uint32_t depth, int threads) {
  return !red_black && Nz >= kLeastChainedSlices &&
         PlanChains(Nx, Ny, Nz, count, depth, threads).runs;
}

// `count` lexicographic sweeps as chains, `depth` of them a pass; false, having changed nothing,
// where chains do not run.
template <bool RedBlack, class Field>
bool RelaxChainedSweeps3D(const signed char *code, Field *field, int Nx, int Ny, int Nz,
                          std::uint32_t count, std::uint32_t depth, int threads) {
  if (RedBlack || Nz < kLeastChainedSlices) return false;
  const std::ptrdiff_t sy = static_cast<std::ptrdiff_t>(Nx) + 2;
  const std::ptrdiff_t sz = sy * (static_cast<std::ptrdiff_t>(Ny) + 2);
  auto update = [=](Field *p, Field r) {
    *p = RelaxedValue3D(*p, p[-sz], p[-sy], p[-1], p[1], p[sy], p[sz], r);
  };
  return RunChainedSweeps(code, field + sz + sy + 1, Nx, Ny, Nz, sy, sz, count, depth, threads,
                          kReciprocals3D<Field>, update);
}

// `count` sweeps row by row, `depth` of them fused in one pass over memory.
template <bool RedBlack, class Field>
void RelaxRowSweeps3D(const signed char *code, Field *field, int Nx, int Ny, int Nz,
                      std::uint32_t count, std::uint32_t depth, int threads) {
  const std::ptrdiff_t sy = static_cast<std::ptrdiff_t>(Nx) + 2;
  const std::ptrdiff_t sz = sy * (static_cast<std::ptrdiff_t>(Ny) + 2);
  const Field *const R = kReciprocals3D<Field>;

  auto codes = [&](int z, int y) { return code + (static_cast<std::ptrdiff_t>(z) * Ny + y) * Nx; };
  // The update of the relaxed cells of row (z, y).
  auto row = [&](int z, int y) {
    const signed char *c = codes(z, y);
    Field *f = field + (static_cast<std::ptrdiff_t>(z) + 1) * sz + (y + 1) * sy + 1;
    return [=](int x) {
      Field *p = f + x;
      *p = RelaxedValue3D(*p, p[-sz], p[-sy], p[-1], p[1], p[sy], p[sz], R[c[x]]);
    };
  };

  // One stage on band b of slice z. Red-black: every cell of one colour, the four passes of that
  // colour merged, since a cell reads only the other colour. Lexicographic: rows in order, or
  // kStaggeredRows at a time staggered where runs are long.
  const bool stagger = !RedBlack && LongRuns(code, Nx, static_cast<std::int64_t>(Ny) * Nz);
  const int bands = (Ny + kBandRows3D - 1) / kBandRows3D;
  auto plane = [&](int colour, int z, int b) {
    const int y0 = b * kBandRows3D, y1 = Ny - y0 < kBandRows3D ? Ny : y0 + kBandRows3D;
    if constexpr (RedBlack) {
      for (int y = y0; y < y1; ++y)
        ForRelaxedCells(codes(z, y), Nx, ColourCells(colour, y + z), row(z, y));
    } else {
      auto slice_codes = [&](int y) { return codes(z, y); };
      auto slice_row = [&](int y) { return row(z, y); };
      int y = y0;
      for (; stagger && y + kStaggeredRows <= y1; y += kStaggeredRows)
        ForStaggeredRows(y, Nx, slice_codes, slice_row);
      for (; y < y1; ++y) ForRelaxedCells(codes(z, y), Nx, kAllCells, row(z, y));
    }
  };
  RunSweeps<RedBlack>(Nz, bands, count, depth, threads, plane);
}

// `count` sweeps (none for 0) in place, `depth` of them fused in one pass over memory (as chains or
// as rows), on up to `threads` threads. RelaxSweeps3D below chooses the depth.
template <bool RedBlack, class Field>
void RelaxFusedSweeps3D(const signed char *code, Field *field, int Nx, int Ny, int Nz,
                        std::uint32_t count, std::uint32_t depth, int threads = 1) {
  if (!RelaxChainedSweeps3D<RedBlack>(code, field, Nx, Ny, Nz, count, depth, threads))
    RelaxRowSweeps3D<RedBlack>(code, field, Nx, Ny, Nz, count, depth, threads);
}

}  // namespace sweep

// Runs `count` sweeps (none for 0) in place, on `threads` threads: by default one per CPU the
// process may use.
template <bool RedBlack, class Field>
void RelaxSweeps3D(const signed char *code, Field *field, int Nx, int Ny, int Nz,
                   std::uint32_t count, int threads = UsableCpus()) {
  if (sweep::RelaxChainedSweeps3D<RedBlack>(code, field, Nx, Ny, Nz, count, sweep::kChainedSweeps,
                                            threads))
    return;
  // Chains declined: the rows take the depth that suits them, not the chains'.
  const std::size_t plane_bytes =
      (static_cast<std::size_t>(Nx) + 2) * (static_cast<std::size_t>(Ny) + 2) * sizeof(Field);
  const std::uint32_t depth =
      sweep::FusionDepth(RedBlack ? 2 : 1, plane_bytes, sweep::kPlaneBudget3D);
  sweep::RelaxRowSweeps3D<RedBlack>(code, field, Nx, Ny, Nz, count, depth, threads);
}
