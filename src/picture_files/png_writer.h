#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/result.h"

namespace krv::host {

// A PNG file of `width` x `height` pixels given as 0xAARRGGBB, row by row from the top left:
// 8-bit RGBA, not interlaced, every row unfiltered, the rows deflated by zlib. A failure
// when the sizes are not positive or do not match the pixels.
console::Result<std::string> encodePng(int width, int height,
                                       const std::vector<std::uint32_t>& argb);

// The same, written to `path` (replaced whole: a failed write leaves no half file there).
console::Result<void> writePng(const std::string& path, int width, int height,
                               const std::vector<std::uint32_t>& argb);

}  // namespace krv::host
