// The TIFF writer's core with the destination left open: StoreImageFile (sif.h) is this with a file
// as the sink, and the tests use it to collect the bytes in memory or to refuse them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagelib/sample_rows.h"

// Where the file's bytes go. The first call carries no bytes and opens the destination; then bytes
// are appended in order (offset = bytes so far), and one last call rewrites the directory offset
// at 4. Returns false when the destination refused the bytes.
typedef bool (*ByteSink)(void *context, std::uint64_t offset, const void *data, std::size_t size);

// Ends the process only when memory runs out ("path : no allocatable memory."); returns false when
// the sink failed or the file would outgrow 32-bit offsets.
bool StoreImageSink(ByteSink sink, void *context, const char *path, int width, int height, int BPS,
                    SampleRows rows, const char *description);
