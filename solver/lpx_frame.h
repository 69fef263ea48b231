// What the 2D and 3D relaxation frames share: the cell cursor, the scaled read and the potential
// encoding of a sample, the change statistics and the result line.
#pragma once

#include <cstdint>

// Cell cursor: column, row and slice of the cell that a frame handed over or took back last. The
// kernel passes no coordinates: the cursor counts calls, column fastest, then row, then slice. A 2D
// image is a volume of one slice.
struct CellCursor {
  int x, y, z;
};

// The last cell of an Nx x Ny x Nz volume, where each pass leaves the cursor; started there, the
// first pass begins like the second, on (0, 0, 0) and entering slice 0.
inline CellCursor LastCell(int Nx, int Ny, int Nz) { return CellCursor{Nx - 1, Ny - 1, Nz - 1}; }

// Moves the cursor one cell on, wrapping to (0, 0, 0) after the last cell; true when it enters a
// slice. The comparisons stand against N - 1, so that a size of 2^31 - 1 cannot overflow.
inline bool StepCursor(CellCursor *cursor, int Nx, int Ny, int Nz) {
  if (cursor->x < Nx - 1) {
    ++cursor->x;
    return false;
  }
  cursor->x = 0;
  if (cursor->y < Ny - 1) {
    ++cursor->y;
    return false;
  }
  cursor->y = 0;
  cursor->z = cursor->z < Nz - 1 ? cursor->z + 1 : 0;
  return true;
}

inline bool AtLastCellOfSlice(const CellCursor &cursor, int Nx, int Ny) {
  return cursor.y == Ny - 1 && cursor.x == Nx - 1;
}

// Potential of a stored sample: sample / C formed in extended precision, rounded once to double.
double ScaledPotential(unsigned sample, unsigned C);

// Sample of a potential: 0 below 0, C above 1, else the integer part of v * C + 0.5 in extended
// precision.
unsigned EncodePotential(double v, unsigned C);

// Counts one changed sample (d = new - old, not 0) into N, S1 and S2.
void RecordChange(std::int32_t d);

// What a get hands over for a cell: the mask sample, and the scaled old potential where it is
// not 0 (0.0 elsewhere).
void HandOverCell(std::uint16_t mask, std::uint16_t old, unsigned C, int *m, double *v);

// What a put does to a cell's sample: 0, uncounted, for a cell that was not relaxed (flag 0);
// otherwise the encoded potential, counted by RecordChange when it differs from the old sample.
void TakeBackCell(int flag, double v, unsigned C, std::uint16_t *sample);

// Prints "mean flux, imbalance, changed samples [, mean change, deviation]" from the two fluxes
// and the changes recorded so far.
void PrintResultLine(double low, double high);
