#pragma once

#include <cstdint>
#include <vector>

#include "picture/cp437_font.h"

namespace krv::host {

// The game's icon: the W ship and the X enemy drawn from the console font, `size` x `size`
// pixels, 0xAARRGGBB, row by row, transparent where nothing is drawn.
//
// The two glyphs stand side by side, the enemy to the right and higher up, both enlarged by
// the largest whole factor that fits, on a black square with rounded corners. The ship is
// light blue (colour 9, as in play) and the enemy light red (the colour it has at level 12).
// Sizes from 16 up; a smaller size is drawn as 16 would be, cut to fit.
std::vector<std::uint32_t> drawGameIcon(const Cp437Font& font, int size);

}  // namespace krv::host
