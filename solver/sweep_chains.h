// Lexicographic sweeps with several dependency chains in flight, shared by the 2D and 3D sweeps.
//
// In lexicographic order every update reads the cell just updated before it in its row, so a row
// is one long dependency chain through the extended-precision adds and the store that rounds each
// result: alone, it waits out the whole latency of one update before the next can start. Chains
// that may overlap come from fusing sweeps in a wavefront (RunWavefront) whose stages are far
// enough apart:
//
// The planes of the wavefront are strips of rows, in the order of the sweep: the strips of slice 0
// top to bottom, then those of slice 1, and so on. An update reads its own cell and its six (four)
// neighbours, so a stage on strip q reads only the strips from q - reach to q + reach, reach being
// the strips of a slice (1 in an image, where only the strips next to it hold neighbours), and
// writes only strip q. Stage j + 1 of a pass runs lag = reach + 1 strips behind stage j: a slice
// and a strip. Then, as RunWavefront shows, every stage finds the strips before its own as it has
// left them itself and the strips after it as the stage before it has left them, which is what it
// reads in the serial order; and the stages of one step are lag strips apart, so no stage writes a
// strip that another stage of the step reads. Whichever way their updates interleave, each update
// reads the same values. Each stage still runs its own strip in the serial order, row after row,
// every row in ascending column. So a step may walk all its stages together, one relaxed cell of
// each in turn: while one chain waits for its last update, the others compute. Those stages are
// about a slice apart, so the whole pass keeps only a slice per sweep and a few strips in use, and
// a stage reads the strip the stage before it wrote a few strips' time ago, from a near cache.
//
// The relaxed cells of each strip are listed ahead, 2 bytes a cell, so that the interleaved walk
// has no branch per cell. A thread lists a strip when the first stage of its pass reaches it and
// keeps the lists of the strips its stages are on. All threads together keep at most half of all
// strips, so the lists take about 1 byte a cell at most, and below 2 whatever the shape (where the
// last strip of a slice is short, or a strip has a single cell).
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

#include "solver/sweep_rows.h"
#include "solver/sweep_threads.h"

namespace sweep {

// The relaxed cells of a plane are listed by segments of kSegmentCells field elements, each cell
// in 2 bytes: its offset in the segment in the upper 13 bits, its code - 2 (0 to 7, for the codes
// 2 to 9) in the lower 3. The segments tile the plane's rows, pads between them included, so any
// row length fits.
constexpr int kSegmentBits = 13;
constexpr std::ptrdiff_t kSegmentCells = std::ptrdiff_t{1} << kSegmentBits;

// The rows of one plane of the wavefront, a strip: field and codes at column 0 of its first row,
// and how many rows.
template <class Field>
struct PlaneRows {
  Field *field;
  const signed char *code;
  int rows;
};

// Segments of a plane of `rows` rows of nx cells at a field row stride of sy.
inline std::ptrdiff_t PlaneSegments(int rows, int nx, std::ptrdiff_t sy) {
  const std::ptrdiff_t extent = (static_cast<std::ptrdiff_t>(rows) - 1) * sy + nx;
  return (extent + kSegmentCells - 1) / kSegmentCells;
}

// The relaxed cells of one plane: counts[s] cells in segment s, listed in ascending order.
struct CellLists {
  std::uint16_t *counts;
  std::uint16_t *cells;
};

template <class Field>
inline void ListRelaxedCells(const PlaneRows<Field> &plane, int nx, std::ptrdiff_t sy,
                             CellLists lists) {
  std::uint16_t *next = lists.cells, *start = next;
  std::ptrdiff_t segment = 0;
  for (int r = 0; r < plane.rows; ++r) {
    const signed char *code = plane.code + static_cast<std::ptrdiff_t>(r) * nx;
    const std::ptrdiff_t row = r * sy;
    ForRelaxedCells(code, nx, kAllCells, [&](int x) {
      const std::ptrdiff_t at = row + x;
      for (; at >> kSegmentBits != segment; ++segment, start = next)
        lists.counts[segment] = static_cast<std::uint16_t>(next - start);
      *next++ = static_cast<std::uint16_t>((at & (kSegmentCells - 1)) << 3 | (code[x] - 2));
    });
  }
  const std::ptrdiff_t segments = PlaneSegments(plane.rows, nx, sy);
  for (; segment < segments; ++segment, start = next)
    lists.counts[segment] = static_cast<std::uint16_t>(next - start);
}

// One stage on one plane, walked through its listed cells.
template <class Field>
struct Chain {
  Field *segment;             // field at the start of the current segment
  const std::uint16_t *next;  // its next listed cell
  const std::uint16_t *end;   // past its last one
  Field *plane;
  const std::uint16_t *counts;
  std::ptrdiff_t index, segments;  // of the current segment, of all
};

// Moves on to the next segment that has a relaxed cell; false when the plane has none left.
template <class Field>
inline bool NextSegment(Chain<Field> &c) {
  while (c.next == c.end) {
    if (++c.index == c.segments) return false;
    c.end = c.next + c.counts[c.index];
  }
  c.segment = c.plane + c.index * kSegmentCells;
  return true;
}

template <class Field>
inline bool StartChain(Chain<Field> &c, const PlaneRows<Field> &plane, CellLists lists, int nx,
                       std::ptrdiff_t sy) {
  c.next = c.end = lists.cells;
  c.plane = plane.field;
  c.counts = lists.counts;
  c.index = -1;
  c.segments = PlaneSegments(plane.rows, nx, sy);
  return NextSegment(c);
}

// One relaxed cell of each chain in turn, until all are done; a chain that ends leaves the turn.
// The turns run in stretches within which no chain's segment ends, so that a turn tests nothing
// but its loop. update(p, r) updates the cell at p with the reciprocal r of its code; R is the
// table of reciprocals by code.
template <class Field, class Update>
inline void WalkChains(Chain<Field> *chains, int n, const Field *R, Update &update) {
  const Field *const by_listed_code = R + 2;
  while (n > 0) {
    std::ptrdiff_t turns = chains[0].end - chains[0].next;
    for (int i = 1; i < n; ++i) turns = std::min(turns, chains[i].end - chains[i].next);
    for (std::ptrdiff_t t = 0; t < turns; ++t)
      for (int i = 0; i < n; ++i) {
        const unsigned cell = chains[i].next[t];
        update(chains[i].segment + (cell >> 3), by_listed_code[cell & 7]);
      }
    for (int i = 0; i < n; ++i) {
      Chain<Field> &c = chains[i];
      c.next += turns;
      if (c.next == c.end && !NextSegment(c)) {
        c = chains[--n];
        --i;
      }
    }
  }
}

// Sweeps per pass, and so chains in flight. One CPU, quiet machine: on 192^3 (random, porosity
// 0.5) and the 256^3 electrode, 12 or 16 took up to 5 % less time than 8, 5 about 20 % more; on
// 2048^2, 16 took 10 % more. (On a machine loaded with other work, fewer did better on the
// electrode, whose slices then stay in the shared cache less well.)
constexpr std::uint32_t kChainedSweeps = 8;

// Rows per strip: at least kChainedStripCells cells, so that each chain has a few hundred cells to
// update in a step.
constexpr int kChainedStripCells = 1024;

inline int ChainedStripRows(int nx) {
  return static_cast<int>(
      std::max<std::int64_t>(1, (kChainedStripCells + std::int64_t{nx} - 1) / nx));
}

// Strips of `rows` rows, the last one shorter where they do not divide the rows.
inline int Strips(int rows, int strip_rows) { return rows / strip_rows + (rows % strip_rows != 0); }

// `count` lexicographic sweeps over nz slices of ny rows of nx cells (nz = 1 for an image), in
// passes of `depth` sweeps, on up to `threads` threads. The planes of the wavefront are strips of
// rows, in the order of the sweep through the slices; a strip reads the strips next to it in its
// slice and, in the slices next to it, the strips as far away as a slice has strips. first is the
// field at cell (0, 0, 0); sy and sz are its row and slice strides. Returns false, having changed
// nothing, where it does not run: where a thread would run one sweep at a time, when the lists
// cannot be allocated, or when the strips are more than an int counts.
template <class Field, class Update>
bool RunChainedSweeps(const signed char *code, Field *first, int nx, int ny, int nz,
                      std::ptrdiff_t sy, std::ptrdiff_t sz, std::uint32_t count,
                      std::uint32_t depth, int threads, const Field *R, Update &&update) {
  const int strip_rows = std::min(ChainedStripRows(nx), ny), strips = Strips(ny, strip_rows);
  const std::int64_t all = static_cast<std::int64_t>(strips) * nz;
  if (all > INT_MAX) return false;
  const int units = static_cast<int>(all), reach = nz > 1 ? strips : 1, lag = reach + 1;
  auto strip = [&](std::int64_t u) {
    const std::ptrdiff_t z = u / strips, y = u % strips * strip_rows;
    return PlaneRows<Field>{first + z * sz + y * sy, code + (z * ny + y) * nx,
                            static_cast<int>(std::min<std::ptrdiff_t>(strip_rows, ny - y))};
  };
  // The lists of the strips that a thread's stages are on, (sweeps - 1) * lag + 1 of them, stay
  // within half of all strips.
  constexpr std::uint32_t kMostChains = 64;
  const std::uint32_t most = static_cast<std::uint32_t>(std::max(1, (units / 2 - 1) / lag + 1));
  depth = std::min({depth, most, kMostChains});
  const Team team = PlanTeam(false, std::max(1, units / lag), threads, depth);
  // One sweep a run has no second chain; the rows run better as they did before chains.
  if (team.chunk < 2 || count < 2) return false;
  const int slots = (team.chunk - 1) * lag + 1;
  const std::size_t segments = static_cast<std::size_t>(PlaneSegments(strip_rows, nx, sy));
  const std::size_t slot_size = static_cast<std::size_t>(strip_rows) * nx + segments;
  // Mapped, not taken from malloc: after a malloc block of this size (a few hundred KiB) came
  // and went, the frame's write-back of the slices took about 50 ms longer a run at 192^3.
  const std::size_t list_bytes =
      slot_size * slots * static_cast<std::size_t>(team.threads) * sizeof(std::uint16_t);
  void *mapped =
      mmap(nullptr, list_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return false;
  auto *lists = static_cast<std::uint16_t *>(mapped);
  auto slot = [&](int k, std::int64_t u) {
    std::uint16_t *s = lists + (static_cast<std::size_t>(k) * slots + u % slots) * slot_size;
    return CellLists{s, s + segments};
  };
  RunStages(units, reach, lag, count, team,
            [&](int k, std::int64_t, std::int64_t t, int j0, int j1) {
              if (t < units) ListRelaxedCells(strip(t), nx, sy, slot(k, t));
              Chain<Field> chains[kMostChains];
              int n = 0;
              for (int j = j0; j <= j1; ++j) {
                const std::int64_t u = t - static_cast<std::int64_t>(lag) * j;
                n += StartChain(chains[n], strip(u), slot(k, u), nx, sy);
              }
              WalkChains(chains, n, R, update);
            });
  munmap(mapped, list_bytes);
  return true;
}

}  // namespace sweep
