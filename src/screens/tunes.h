#pragma once

#include <string_view>

namespace krv::game {

// The short fanfare of a destroyed enemy: the level-up screen plays it, and so does the
// victory banner after the last level.
constexpr std::string_view kTriumphTune = "o4l10 dcdedefefgp10g o5 c5 o4";

}  // namespace krv::game
