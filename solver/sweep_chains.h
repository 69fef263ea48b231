// Lexicographic sweeps with several dependency chains in flight, shared by the 2D and 3D sweeps.
//
// In lexicographic order every update reads the cell just updated before it in its row, so a row
// is one long dependency chain through the extended-precision adds and the store that rounds each
// result: alone, it waits out the whole latency of one update before the next can start. Chains
// that may overlap come from fusing sweeps in a wavefront (RunWavefront) whose stages are far
// enough apart:
//
// The planes of the wavefront are groups of consecutive rows of a slice, in the order of the
// sweep: the planes of slice 0 top to bottom, then those of slice 1, and so on. An update reads
// its own cell and its six (four) neighbours, so a stage on plane q reads only the planes from
// q - reach to q + reach, reach being the planes of a slice (1 in an image, where only the planes
// next to it hold neighbours), and writes only plane q. Stage j + 1 of a pass runs lag = reach + 1
// planes behind stage j: a slice and a plane. Then, as RunWavefront shows, every stage finds the
// planes before its own as it has left them itself and the planes after it as the stage before it
// has left them, which is what it reads in the serial order; and the stages of one step are lag
// planes apart, so no stage writes a plane that another stage of the step reads. Whichever way
// their updates interleave, each update reads the same values. Each stage still runs its own plane
// in the serial order, row after row, every row in ascending column. So a step may walk all its
// stages together, one relaxed cell of each in turn: while one chain waits for its last update,
// the others compute. Those stages are about a slice apart, so the whole pass keeps only a slice
// per sweep and a few planes in use, and a stage reads the plane the stage before it wrote a few
// planes' time ago, from a near cache.
//
// The relaxed cells of each plane are listed ahead, 2 bytes a cell, so that the interleaved walk
// has no branch per cell. A thread lists a plane when the first stage of its pass reaches it and
// keeps the lists of the planes its stages are on. All threads together keep at most half of all
// planes, so the lists take about 1 byte a cell at most, and below 2 whatever the shape (where the
// last plane of a slice is short, or a plane has a single cell).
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

// The rows of one plane of the wavefront: field and codes at column 0 of its first row,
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

// Rows per plane: at least kChainedPlaneCells cells, so that each chain has a few hundred cells to
// update in a step.
constexpr int kChainedPlaneCells = 1024;

inline int ChainedPlaneRows(int nx) {
  return static_cast<int>(
      std::max<std::int64_t>(1, (kChainedPlaneCells + std::int64_t{nx} - 1) / nx));
}

// Planes of `plane_rows` rows in `rows` rows, the last one shorter where they do not divide.
inline int PlanesOfRows(int rows, int plane_rows) {
  return rows / plane_rows + (rows % plane_rows != 0);
}

// Chains in flight at most: sweeps fused per pass.
constexpr std::uint32_t kMostChains = 64;

// How chains would run `count` sweeps over nz slices of ny rows of nx cells, `depth` sweeps a pass
// at most, on up to `threads` threads. The planes of the wavefront are groups of plane_rows rows,
// in the order of the sweep through the slices; a plane reads the planes next to it in its slice
// and, in the slices next to it, the planes as far away as a slice has planes (reach).
//
// Where chains run: each thread's runs must hold two sweeps at least (count >= 2, team chunk >= 2).
// On one thread that always holds where the callers let chains start (8 slices, 20 planes of an
// image): the lists of half of the planes then hold two sweeps. On a team of n >= 2 threads,
// PlanTeam keeps a run to (planes / lag) / (4n) stages, so chains need planes / lag >= 8n: at
// least 8n (S + 1) / S slices of S planes each (10n slices of 64^2, 8.5n of 128^2), or 16n planes
// of an image. Below that the team runs the rows.
struct ChainPlan {
  int plane_rows, slice_planes, planes, reach, lag;
  Team team;
  bool runs;  // false where a thread would run one sweep at a time, or planes outnumber an int
};

inline ChainPlan PlanChains(int nx, int ny, int nz, std::uint32_t count, std::uint32_t depth,
                            int threads) {
  ChainPlan c{};
  c.plane_rows = std::min(ChainedPlaneRows(nx), ny);
  c.slice_planes = PlanesOfRows(ny, c.plane_rows);
  const std::int64_t all = static_cast<std::int64_t>(c.slice_planes) * nz;
  if (all > INT_MAX) return c;
  c.planes = static_cast<int>(all);
  c.reach = nz > 1 ? c.slice_planes : 1;
  c.lag = c.reach + 1;
  // The lists of the planes that a thread's stages are on, (sweeps - 1) * lag + 1 of them, stay
  // within half of all planes.
  const std::uint32_t most =
      static_cast<std::uint32_t>(std::max(1, (c.planes / 2 - 1) / c.lag + 1));
  depth = std::min({depth, most, kMostChains});
  c.team = PlanTeam(false, std::max(1, c.planes / c.lag), threads, depth);
  // One sweep a run has no second chain; the rows run better as they did before chains.
  c.runs = c.team.chunk >= 2 && count >= 2;
  return c;
}

// `count` lexicographic sweeps over nz slices of ny rows of nx cells (nz = 1 for an image), in
// passes of `depth` sweeps at most, on up to `threads` threads, planned by PlanChains. first is
// the field at cell (0, 0, 0); sy and sz are its row and slice strides. Returns false, having
// changed nothing, where chains do not run: where PlanChains says so, or when the lists cannot be
// allocated.
template <class Field, class Update>
bool RunChainedSweeps(const signed char *code, Field *first, int nx, int ny, int nz,
                      std::ptrdiff_t sy, std::ptrdiff_t sz, std::uint32_t count,
                      std::uint32_t depth, int threads, const Field *R, Update &&update) {
  const ChainPlan c = PlanChains(nx, ny, nz, count, depth, threads);
  if (!c.runs) return false;
  const int plane_rows = c.plane_rows, slice_planes = c.slice_planes, lag = c.lag;
  auto plane = [&](std::int64_t u) {
    const std::ptrdiff_t z = u / slice_planes, y = u % slice_planes * plane_rows;
    return PlaneRows<Field>{first + z * sz + y * sy, code + (z * ny + y) * nx,
                            static_cast<int>(std::min<std::ptrdiff_t>(plane_rows, ny - y))};
  };
  const int slots = (c.team.chunk - 1) * lag + 1;
  const std::size_t segments = static_cast<std::size_t>(PlaneSegments(plane_rows, nx, sy));
  const std::size_t slot_size = static_cast<std::size_t>(plane_rows) * nx + segments;
  // Mapped, not taken from malloc: after a malloc block of this size (a few hundred KiB) came
  // and went, the frame's write-back of the slices took about 50 ms longer a run at 192^3.
  const std::size_t list_bytes =
      slot_size * slots * static_cast<std::size_t>(c.team.threads) * sizeof(std::uint16_t);
  void *mapped =
      mmap(nullptr, list_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return false;
  auto *lists = static_cast<std::uint16_t *>(mapped);
  auto slot = [&](int k, std::int64_t u) {
    std::uint16_t *s = lists + (static_cast<std::size_t>(k) * slots + u % slots) * slot_size;
    return CellLists{s, s + segments};
  };
  RunStages(c.planes, c.reach, lag, count, c.team,
            [&](int k, std::int64_t, std::int64_t t, int j0, int j1) {
              if (t < c.planes) ListRelaxedCells(plane(t), nx, sy, slot(k, t));
              Chain<Field> chains[kMostChains];
              int n = 0;
              for (int j = j0; j <= j1; ++j) {
                const std::int64_t u = t - static_cast<std::int64_t>(lag) * j;
                n += StartChain(chains[n], plane(u), slot(k, u), nx, sy);
              }
              WalkChains(chains, n, R, update);
            });
  munmap(mapped, list_bytes);
  return true;
}

}  // namespace sweep
