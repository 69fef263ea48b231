// An image in memory: `height` row pointers, row y holding `width` 16-bit samples.
#pragma once

#include <cstdint>

typedef std::uint16_t **SampleRows;
