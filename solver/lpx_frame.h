// What the 2D and 3D relaxation frames share: the scaled read and the potential encoding of a
// sample, the change statistics and the result line.
#pragma once

#include <cstdint>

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
