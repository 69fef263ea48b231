// Row and plane machinery shared by the 2D and 3D relaxation sweeps: which cells of a row are
// relaxed, and in which order planes of several sweeps may be visited without changing a bit.
//
// Words: a plane is what a wavefront advances by, a slice of a volume or a group of consecutive
// rows (of an image, or of a slice for the chains of sweep_chains.h); a band is a group of rows of
// a slice that the stages of one 3D step all visit before the next band.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imagelib/numeric.h"

namespace sweep {

// Cell masks within a 64-cell chunk that starts at an even column.
constexpr std::uint64_t kAllCells = ~std::uint64_t{0};
constexpr std::uint64_t kEvenCells = 0x5555555555555555ull;
constexpr std::uint64_t kOddCells = 0xAAAAAAAAAAAAAAAAull;

// Bit i set when code[i] >= 2 (relaxed), for n <= 64 cells.
inline std::uint64_t RelaxedBits(const signed char *code, int n) {
  std::uint64_t bits = 0;
  int i = 0;
#if defined(__SSE2__)
  // One compare per 16 codes instead of one per cell: the mask is rebuilt on the fly, so no
  // index list has to be stored next to the field.
  const __m128i one = _mm_set1_epi8(1);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(code + i));
    const auto lanes = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, one)));
    bits |= static_cast<std::uint64_t>(lanes) << i;
  }
#endif
  for (; i < n; ++i) bits |= static_cast<std::uint64_t>(code[i] >= 2) << i;
  return bits;
}

// Calls visit(x) for every relaxed cell x of a row of n cells whose bit is in `cells`, in
// ascending x. Skipping by bit scan costs one predictable loop exit per 64 cells instead of a
// data-dependent branch per cell, which is what the literal sweep mostly pays for.
template <class Visit>
inline void ForRelaxedCells(const signed char *code, int n, std::uint64_t cells, Visit &&visit) {
  for (int x0 = 0; x0 < n; x0 += 64) {
    const int len = n - x0 < 64 ? n - x0 : 64;
    std::uint64_t bits = RelaxedBits(code + x0, len) & cells;
    while (bits != 0) {
      visit(x0 + __builtin_ctzll(bits));
      bits &= bits - 1;
    }
    if (len < 64) break;  // x0 + 64 could pass INT_MAX
  }
}

// Consecutive rows of a lexicographic sweep, K at a time: calls visit[k](x) for the relaxed
// cells of row k, each row ascending, and visit[k + 1](x) only after visit[k](x). That is all
// lexicographic order asks between rows: a row reads the new row before it and the old row after
// it, each at its own column. Row k runs k chunks of kStagger cells behind row 0, and the rows
// are interleaved cell by cell: the updates of one row form a dependency chain through the
// previous column, so independent chains of the other rows fill the latency of the
// extended-precision adds.
constexpr int kStagger = 16;

template <int K, class Visit>
inline void ForRelaxedCellsStaggered(const signed char *const *codes, int n, Visit *visit) {
  const int chunks = n / kStagger + (n % kStagger != 0);
  for (int step = 0; step < chunks + K - 1; ++step) {
    std::uint64_t bits[K];
    int base[K];
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) {
      const int chunk = step - k;
      base[k] = chunk * kStagger;
      bits[k] = 0;
      if (chunk >= 0 && chunk < chunks) {
        const int len = n - base[k] < kStagger ? n - base[k] : kStagger;
        bits[k] = RelaxedBits(codes[k] + base[k], len);
      }
    }
    auto all_have_cells = [&] {
      bool all = true;
#pragma GCC unroll 8
      for (int k = 0; k < K; ++k) all &= bits[k] != 0;
      return all;
    };
    // All rows have a cell left: one of each, no test per row. Then each row drains alone.
    while (all_have_cells()) {
#pragma GCC unroll 8
      for (int k = 0; k < K; ++k) {
        visit[k](base[k] + __builtin_ctzll(bits[k]));
        bits[k] &= bits[k] - 1;
      }
    }
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k)
      for (; bits[k] != 0; bits[k] &= bits[k] - 1) visit[k](base[k] + __builtin_ctzll(bits[k]));
  }
}

// Rows taken together by a staggered lexicographic walk.
constexpr int kStaggeredRows = 4;

template <class Codes, class Row, int... k>
inline void ForStaggeredRows(int y, int n, Codes &codes, Row &row,
                             std::integer_sequence<int, k...>) {
  const signed char *c[] = {codes(y + k)...};
  decltype(row(y)) visit[] = {row(y + k)...};
  ForRelaxedCellsStaggered<static_cast<int>(sizeof...(k))>(c, n, visit);
}

// Rows y to y + kStaggeredRows - 1 of n cells, staggered: codes(r) are the codes of row r and
// row(r) the visit of its cells.
template <class Codes, class Row>
inline void ForStaggeredRows(int y, int n, Codes &codes, Row &row) {
  ForStaggeredRows(y, n, codes, row, std::make_integer_sequence<int, kStaggeredRows>{});
}

// Whether a lexicographic sweep should stagger rows: when most relaxed cells follow another in
// their row, the chains through the previous column are long and the extended adds wait on each
// other (staggering doubles the throughput of a full volume); with short runs the independent
// updates already overlap, and staggering only adds bookkeeping (about 10 % slower on random
// masks of porosity 0.5). Two thirds of the cells in chains is where the two meet.
inline bool LongRuns(const signed char *code, int nx, std::int64_t rows) {
  std::int64_t relaxed = 0, chained = 0;
  for (std::int64_t r = 0; r < rows; ++r, code += nx) {
    bool previous = false;
    for (int x = 0; x < nx; ++x) {
      const bool now = code[x] >= 2;
      relaxed += now;
      chained += now & previous;
      previous = now;
    }
  }
  return 3 * chained >= 2 * relaxed && relaxed != 0;
}

// Mask of the cells of one colour in a row whose first cell has the given parity of its
// coordinate sum: colour 0 is the even sum.
inline std::uint64_t ColourCells(int colour, int row_parity) {
  return ((colour ^ row_parity) & 1) == 0 ? kEvenCells : kOddCells;
}

// Wavefront over planes: stage j visits plane p at step p + lag * j; step(t, first, last) runs the
// stages first to last of step t, stage j on plane t - lag * j. A stage on plane p writes only
// plane p and reads only planes p - reach to p + reach. Run one after the other over the whole
// field, stage j on plane p would find the planes before p as stage j left them and those after
// it as stage j - 1 left them. Both wavefronts below give it exactly that, while only about
// lag * stages + reach planes are in use at a time:
//   lag 1, reach 1: stage j on plane p finds stage j - 1 done on plane p + 1 earlier in the same
//     step and stage j + 1 on plane p - 1 later in it, so the stages of a step run in ascending j;
//   lag reach + 1: stage j - 1 did planes up to p + reach in earlier steps, and stage j + 1 starts
//     on plane p - reach only in a later step. The stages of one step are lag planes apart, so
//     none writes a plane that another reads: they may run in any order, interleaved too.
// before(t) runs before step t and after(t) after it, where a thread waits for and reports
// progress.
template <class Step, class Before, class After>
inline void RunWavefront(int planes, int stages, int lag, Step &&step, Before &&before,
                         After &&after) {
  const std::int64_t steps = planes + static_cast<std::int64_t>(lag) * (stages - 1);
  for (std::int64_t t = 0; t < steps; ++t) {
    before(t);
    const int first = t >= planes ? static_cast<int>((t - planes + lag) / lag) : 0;
    const int last = static_cast<int>(std::min<std::int64_t>(t / lag, stages - 1));
    step(t, first, last);
    after(t);
  }
}

// A step of a lag-1 wavefront band by band, stage(j, p, b) on band b of the planes' rows, the
// stages of a band in ascending j: stage j on plane p then finds plane p + 1 of that band just
// written by stage j - 1, still in the first-level cache. That keeps the reads of the serial order
// as long as a stage on band b reads the neighbour planes only in the rows of band b, and its own
// plane anywhere (the other stages of a step are on other planes).
template <class Stage>
inline void StepBandByBand(std::int64_t t, int first, int last, int bands, Stage &stage) {
  for (int b = 0; b < bands; ++b)
    for (int j = first; j <= last; ++j) stage(j, static_cast<int>(t - j), b);
}

// Fusion depth: enough sweeps per pass that the planes in flight, planes_per_sweep for each sweep
// of the pass and two more, stay within a cache-sized budget; at least 1.
inline std::uint32_t FusionDepth(int planes_per_sweep, std::size_t plane_bytes,
                                 std::size_t budget) {
  const std::size_t planes = plane_bytes ? budget / plane_bytes : 0;
  const std::size_t per_sweep = static_cast<std::size_t>(planes_per_sweep);
  if (planes < 2 + per_sweep) return 1;
  const std::size_t depth = (planes - 2) / per_sweep;
  return depth > 64 ? 64 : static_cast<std::uint32_t>(depth);
}

}  // namespace sweep
