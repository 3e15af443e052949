#pragma once

#include <array>

namespace krv::host {

// The PC scan codes of the letter keys, a to z, as Alt combinations report them: the
// terminal and the window give the game the same codes.
inline constexpr std::array<int, 26> kLetterScanCodes = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // a to m
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // n to z
};

}  // namespace krv::host
