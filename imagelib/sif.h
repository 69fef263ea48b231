// TIFF writer: one LZW-compressed image in the host byte order, stored whole (store.h).
#pragma once

#include "imagelib/sample_rows.h"

// Reads the first `height` rows and the first `width` samples of each; never modifies or frees
// them. Every failure ends the process with "path : message". An existing file is replaced whole or
// not at all: the image goes to the store's hidden temporary in the same directory, which takes
// the name only once it is complete (in a stack, at the commit), and keeps the old file's
// permission bits. A symbolic link or hard link is replaced, never written through. A character
// device is written in place when it can be positioned, as the header is completed last (/dev/null,
// /dev/zero, /dev/full can), and refused before any byte when it cannot (a terminal).
void StoreImageFile(const char *path, int width, int height, int BPS, SampleRows rows,
                    const char *description);
