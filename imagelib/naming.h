// File names of the slices of an output stack. Numbered naming writes the slice index zero-padded
// to one width, so byte-wise name order is slice order; reference naming reuses the file names of
// another stack's slice list. Either way the path is the output directory operand, unchanged, a
// slash and the name; paths may be of any length.
#pragma once

// Digits of the numbered names of a stack of `count` slices: 1 up to 10 slices, otherwise the
// smallest d >= 2 with 10^d >= count.
int DigitCount(int count);

// Names output slice k by k with DigitCount(count) digits and ".tif".
void UseNumberedNaming(const char *directory, int count);

// Names output slice k after entry k of `reference`, the slice list of the directory operand
// `referenceDirectory`: the file name that begins one character past that operand in its path. The
// list is kept, not copied.
void UseReferenceNaming(const char *directory, char **reference, const char *referenceDirectory);

// Path of output slice k under the naming chosen last; valid until the next call.
const char *SlicePath(int k);
