// The slices that the 3D programs read from a stack: the slice list reports the largest width and
// height over its slices, and every slice whose samples are read must have exactly those.
#pragma once

#include "imagelib/error.h"
#include "imagelib/rif.h"
#include "imagelib/sample_rows.h"

// Reads the slice at `path`, which must be width x height, else "pixel number not match.".
inline RowWiseImage ReadStackSlice(const char *path, int width, int height) {
  int sliceWidth, sliceHeight;
  RowWiseImage rows;
  ReadImageFile(path, &sliceWidth, &sliceHeight, nullptr, &rows, nullptr);
  if (sliceWidth != width || sliceHeight != height) Error("pixel number not match.");
  return rows;
}
