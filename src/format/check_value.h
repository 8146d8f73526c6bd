// Check value of the package formats: the reflected table-driven CRC-32 of
// polynomial 0xEDB88320, started from a caller-given value (0 for a new
// value) with no inversion before or after. Portable: no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues the check value `start` over `length` bytes of `data`. An empty
// input returns `start` unchanged, so values chain across blocks.
uint32_t CheckValueUpdate(uint32_t start, const void* data, size_t length);
