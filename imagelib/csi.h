// Slice list of a 3D image: one path per slice, in the order the spec asks for.
#pragma once

// Returns `count` malloc'd paths (directory, '/', name) in a malloc'd array, owned by the caller.
// Every out-pointer may be null. Every failure ends the process with "subject : message.".
char **CheckSliceImages(const char *directory, const char *spec, int *width, int *height,
                        int *count, int *BPS);
