// An image in memory: `height` row pointers, row y holding `width` 16-bit samples, sample x at
// index x. It is held in one of two allocations, and the name an image is declared with says which:
// - RowWiseImage, as ReadImageFile returns it: the row array and every row allocated apart, so that
//   a row may be reallocated, or released early with FreeRow; FreeRowWiseImage releases the rest.
// - BlockImage, as AllocateBlockImage (allocate.h) makes it: one allocation for all samples, row y
//   beginning y * width samples into it. A program makes its output images so, once, and keeps
//   them to the end of the run.
// StoreImageFile takes either. The names are one type: they show the kind to the reader, but the
// compiler does not tell them apart.
#pragma once

#include <cstdint>

typedef std::uint16_t **SampleRows;
typedef SampleRows RowWiseImage;
typedef SampleRows BlockImage;
