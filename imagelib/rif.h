// TIFF reader: the first image of a file, 1 to 16 bits per sample.
#pragma once

#include "imagelib/sample_rows.h"

// Each out-pointer may be null; only what is asked for is read. `rows` receives a row-wise
// allocation (malloc'd array and malloc'd rows) owned by the caller. Every failure ends the process
// with "path : message".
void ReadImageFile(const char *path, int *width, int *height, int *BPS, SampleRows *rows,
                   char **description);
