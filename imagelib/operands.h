// Numeric operands of the image programs and the grid a mask gives them. A whole-number operand
// is decimal digits and nothing else: no sign, blank, point, exponent, base prefix or trailing
// character ("12abc", " 12", "+12", "1e4" and "0x10" are refused, never read as a prefix), and it
// must lie in the range of its operand, so that a number typed is the number used. Every reader
// but ReadWholeNumber ends the run through Error with the programs' message for its operand, and
// reads its operands in the order given, so that the first bad one decides what a run with several
// reports.
#pragma once

#include <cstdint>

#include "imagelib/csi.h"
#include "imagelib/naming.h"
#include "imagelib/store.h"

// True, with the operand's value, when the operand is one or more decimal digits and nothing else
// and its value lies in least .. most; false for every other operand. Leading zeros are digits like
// any other ("007" is 7), and however many digits come, the value is never wrapped into range.
bool ReadWholeNumber(const char *operand, std::uint64_t least, std::uint64_t most,
                     std::uint64_t *value);

// The sweep count of a relaxation: a whole number 0 .. 2^32 - 1, else "bad relaxation iteration
// count.".
std::uint32_t ReadSweepCount(const char *operand);

// Grid size from numbers: Nx from operands[0], Ny from operands[1] (and Nz from operands[2]), each
// a whole number 1 .. 2^31 - 1, else "bad pixel number." before the next is read.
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

// The grid and the slice names of an output stack in the mask form (operands[0] a mask stack, whose
// file names the output slices take) or the numbers form (operands[0] to [2] the sizes, numbered
// names). The output directory is held first, before anything is read.
inline void GridOfOutputStack(char *const *operands, bool maskForm, const char *output, int *Nx,
                              int *Ny, int *Nz) {
  HoldOutputDirectory(output);
  if (!maskForm) {
    GridFromNumbers(operands, Nx, Ny, Nz);
    UseNumberedNaming(output, *Nz);
    return;
  }
  UseReferenceNaming(output, GridFromMaskStack(operands[0], Nx, Ny, Nz), operands[0]);
}

// Block sizes of a coarsening: one operand for every axis, or one per axis from operands[0] on.
// Each is a whole number 1 .. 2^31 - 1; all are read before any is checked, and any other ends the
// run with "bad block size.".
void ReadBlockSizes(char *const *operands, bool oneForAll, int *Bx, int *By);
void ReadBlockSizes(char *const *operands, bool oneForAll, int *Bx, int *By, int *Bz);

// Bits per sample of an output image: a whole number 1 to 16, else "bad bits per sample (BPS).".
int ReadBitsPerSample(const char *operand);

// The amplitude that maps to the top sample: a decimal number in plain or exponent form ("0.25",
// ".25", "2.5e-1"), with no sign in front, blank, inf, nan, hexadecimal form or trailing character;
// its value is the floating-point conversion of the whole operand. "bad largest amplitude." unless
// it has that form and its value is greater than 0 and finite (one that overflows is not).
double ReadLargestAmplitude(const char *operand);
