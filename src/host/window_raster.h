#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "console/screen.h"
#include "host/psf_font.h"

namespace krv::host {

// The 16 colours of the PC text palette, as 0xRRGGBB. Colour 6 is brown, not dark yellow.
inline constexpr std::array<std::uint32_t, 16> kPcPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// Which half of the blink cycle is showing: blinking cells show their glyph in the first and
// only their background in the second.
enum class BlinkPhase { shown, hidden };

// Whether any cell looks different in the two phases, so the picture needs the flips at all.
[[nodiscard]] bool screenBlinks(const console::Screen& screen, const Cp437Font& font);

// Paints the 80x25 cells into `pixels`, 0xFFRRGGBB, rows of 80 * font.width() pixels, one
// cell font.width() by font.height() pixels.
void paintScreen(const console::Screen& screen, const Cp437Font& font, BlinkPhase phase,
                 std::span<std::uint32_t> pixels);

struct Placement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Placement&) const = default;
};

// Where a picture of picture width x height goes in an output of the given size: enlarged by
// the largest whole factor that fits, so every pixel stays a sharp square, and centred with
// black bars. An output smaller than the picture gets it shrunk to fit, shape kept.
[[nodiscard]] Placement placePicture(int outputWidth, int outputHeight, int pictureWidth,
                                     int pictureHeight);

}  // namespace krv::host
