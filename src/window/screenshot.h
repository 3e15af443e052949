#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/result.h"

namespace krv::host {

// Reads one environment variable: nullptr when it is not set.
using Environment = std::function<const char*(const char*)>;

// The folder the player keeps pictures in: XDG_PICTURES_DIR, or the one the user's
// user-dirs.dirs names for pictures, or else the home folder; the first of them that is a
// folder. nullopt when there is none (no HOME either).
[[nodiscard]] std::optional<std::string> picturesFolder(const Environment& env);

// Writes the picture (`width` x `height` pixels of 0xAARRGGBB) as a PNG into `folder`, named
// for the local time `when` ("krv-2026-12-26-01-05-33.png"), with "-2", "-3" and on added
// while that name is taken: a picture already there is never replaced. Returns the path.
console::Result<std::string> saveScreenshot(const std::string& folder, const std::tm& when,
                                            int width, int height,
                                            const std::vector<std::uint32_t>& argb);

}  // namespace krv::host
