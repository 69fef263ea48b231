// TIFF writer: one LZW-compressed image in the host byte order.
#pragma once

#include "imagelib/sample_rows.h"

// Reads the first `height` rows and the first `width` samples of each; never modifies or frees
// them. Every failure ends the process with "path : message". An existing file is replaced whole or
// not at all: the image goes to a hidden temporary file in the same directory (see
// IsStoreTemporary), which takes the name only once it is complete, and keeps the old file's
// permission bits. A symbolic link or hard link is replaced, never written through; a character
// device is written as a stream. Between BeginStackStore and CommitStackStore the temporary keeps
// the finished image until the commit.
void StoreImageFile(const char *path, int width, int height, int BPS, SampleRows rows,
                    const char *description);

// Files that no later store may replace: a program's own mask. Each is known by device and inode,
// so another spelling or a link of it is recognised as well.
void KeepFiles(char *const *paths, int count);

// Ends the process with the store's own "path : file not stored." when a store to `path` would fail
// for a reason that shows before any byte is written: an empty path, a kept file, something that
// is neither a file nor a character device, a name that the rename could not replace (append-only
// or immutable, another user's in a sticky directory), a directory that takes no new file or no
// rename. Then holds the directory for the store, shared with other runs that store single files
// there, or ends the process with "path : output directory in use by another run.". Leaves
// nothing behind.
void CheckImageStorable(const char *path);

// Holds `directory` for the stack this run will store into it, against every other run of the
// suite that would store there, until the process ends (an advisory lock; reading is never held
// back). Ends the process with "directory : output directory in use by another run." when another
// run holds it. A directory that cannot be opened is left to the checks of BeginStackStore.
void HoldOutputDirectory(const char *directory);

// A stack is one store: its `count` slices, slicePath(0) to slicePath(count - 1), all in
// `directory`, are checked here before any work, each as CheckImageStorable checks a file (and a
// device is refused, since no slice takes its name before the commit); the directory is held as by
// HoldOutputDirectory, and it may hold nothing but the slices' names and the writer's own
// temporaries ("directory/name : stray file in output directory." names the first other entry in
// byte-wise order). An empty operand, or a directory that cannot be listed, gives the slice list's
// "directory : directory not open.". Then every StoreImageFile leaves its finished slice under its
// temporary, until CommitStackStore renames them all over their names, with the signals that would
// end the run held back meanwhile. Whatever fails or ends the run before the commit, every
// temporary is removed and every old slice is as it was.
void BeginStackStore(const char *directory, int count, const char *(*slicePath)(int));

// Renames every slice of the stack over its name. A name that cannot be given (which the checks of
// BeginStackStore make very unlikely) ends the process with "path : file not stored." after every
// slice renamed before it got its old file back.
void CommitStackStore();

// True for the name (without directory) of one of the store's temporary files, which an
// uncatchable kill may leave behind.
bool IsStoreTemporary(const char *name);
