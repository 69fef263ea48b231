// TIFF writer: one LZW-compressed image in the host byte order.
#pragma once

#include "imagelib/sample_rows.h"

// Reads the first `height` rows and the first `width` samples of each; never modifies or frees
// them. Every failure ends the process with "path : message". An existing file is replaced whole or
// not at all: the image goes to a hidden temporary file in the same directory (see
// IsStoreTemporary), which takes the name only once it is complete, and keeps the old file's
// permission bits. A symbolic link or hard link is replaced, never written through; a character
// device is written as a stream.
void StoreImageFile(const char *path, int width, int height, int BPS, SampleRows rows,
                    const char *description);

// Files that no later store may replace: a program's own mask. Each is known by device and inode,
// so another spelling or a link of it is recognised as well.
void KeepFiles(char *const *paths, int count);

// Ends the process with the store's own "path : file not stored." when `path` names a kept file.
void RefuseKeptFile(const char *path);

// Ends the process with the store's own "path : file not stored." when a store to `path` would fail
// for a reason that shows before any byte is written: a kept file, something that is neither a file
// nor a character device, a directory that takes no new file. Leaves nothing behind.
void CheckImageStorable(const char *path);

// True for the name (without directory) of one of the store's temporary files, which a killed run
// may leave behind.
bool IsStoreTemporary(const char *name);
