// TIFF reader: the first image of a file, 1 to 16 bits per sample.
#pragma once

#include "imagelib/sample_rows.h"

// Each out-pointer may be null; only what is asked for is read. `rows` receives a row-wise image
// owned by the caller, `description` a malloc'd text or null. Every failure ends the process with
// "path : message".
void ReadImageFile(const char *path, int *width, int *height, int *BPS, RowWiseImage *rows,
                   char **description);

// Releases row y of a row-wise image before the rest of it, and marks it released.
void FreeRow(RowWiseImage image, int y);

// Releases a row-wise image of `height` rows: every row not released yet, then the row array.
void FreeRowWiseImage(RowWiseImage image, int height);
