// TIFF writer: one LZW-compressed image in the host byte order.
#pragma once

#include "imagelib/sample_rows.h"

// Reads the first `height` rows and the first `width` samples of each; never modifies or frees them.
// Every failure ends the process with "path : message".
void StoreImageFile(const char *path, int width, int height, int BPS, SampleRows rows,
                    const char *description);
