// Numeric operands of the image programs and the grid a mask gives them. Integer operands are read
// by decimal conversion that ignores trailing characters and gives 0 where no number stands
// ("12abc" reads 12, "abc" 0), so that the range check rejects what is not a number; a number
// beyond what an int holds is out of range as well, never wrapped into it. Every reader but
// ReadPositive ends the run through Error with the programs' message for its operand, and reads its
// operands in the order given, so that the first bad one decides what a run with several reports.
#pragma once

#include "imagelib/csi.h"
#include "imagelib/sif.h"

// Decimal value of an integer operand (leading blanks and a sign accepted) when it lies in
// 1 .. 2^31 - 1, else 0.
int ReadPositive(const char *operand);

// Grid size from numbers: Nx from operands[0], Ny from operands[1] (and Nz from operands[2]), each
// ending the run with "bad pixel number." when it reads 0 or less, before the next is read.
void GridFromNumbers(char *const *operands, int *Nx, int *Ny);
void GridFromNumbers(char *const *operands, int *Nx, int *Ny, int *Nz);

// Grid size from a mask image: its width and height, from a header-only read (nothing else of the
// mask is looked at). The mask is kept: no store of the run may replace it.
void GridFromMaskImage(char *mask, int *Nx, int *Ny);

// Grid size from a mask stack: its largest width and height and its slice count, from the slice
// headers alone. Returns the slice list (the caller's); every slice is kept as above. Inline, so
// that a 2D program, which lists no stack, links no slice list.
inline char **GridFromMaskStack(const char *mask, int *Nx, int *Ny, int *Nz) {
  char **list = CheckSliceImages(mask, "-", Nx, Ny, Nz, nullptr);
  KeepFiles(list, *Nz);
  return list;
}

// Block sizes of a coarsening: one operand for every axis, or one per axis from operands[0] on.
// All are read before any is checked; any of them 0 or less ends the run with "bad block size.".
void ReadBlockSizes(char *const *operands, bool oneForAll, int *Bx, int *By);
void ReadBlockSizes(char *const *operands, bool oneForAll, int *Bx, int *By, int *Bz);

// Bits per sample of an output image: 1 to 16, else "bad bits per sample (BPS).".
int ReadBitsPerSample(const char *operand);

// The amplitude that maps to the top sample: floating-point conversion, 0 where no number stands;
// "bad largest amplitude." unless it is greater than 0 (not-a-number is not).
double ReadLargestAmplitude(const char *operand);
