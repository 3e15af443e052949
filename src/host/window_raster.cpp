/*
 * Turns a screen of character cells into 32-bit pixels and works out where the finished picture
 * goes in an output. screenBlinks tells the window host whether a wait must wake for blink flips,
 * paintScreen redraws every cell for one phase, and placePicture gives the rectangle used to show
 * the result. Nothing is kept between calls, so each result depends on its arguments alone.
 */
#include "host/window_raster.h"

#include <algorithm>

namespace krv::host {

bool screenBlinks(const console::Screen& screen, const Cp437Font& font) {
  for (int row = 1; row <= console::kRows; ++row) {
    for (int column = 1; column <= console::kColumns; ++column) {
      const console::Cell& cell = screen.cell(row, column);
      const console::Attribute& a = cell.attribute;
      // A blank, or a glyph in its own background colour (blinking black on black: the
      // invisible last ship), looks the same in both phases.
      if (a.blink && a.foreground != a.background && !font.blank(cell.character)) return true;
    }
  }
  return false;
}

// Repaints the whole screen, so `pixels` must hold 80 * 25 cells of font.width() by font.height()
// pixels. A blinking cell in the hidden phase is painted with its background as foreground too,
// which leaves no trace of the glyph.
void paintScreen(const console::Screen& screen, const Cp437Font& font, BlinkPhase phase,
                 std::span<std::uint32_t> pixels) {
  const int cw = font.width();
  const int ch = font.height();
  const std::size_t stride = static_cast<std::size_t>(console::kColumns) * cw;
  for (int row = 1; row <= console::kRows; ++row) {
    for (int column = 1; column <= console::kColumns; ++column) {
      const console::Cell& cell = screen.cell(row, column);
      const std::uint32_t background = 0xFF000000 | kPcPalette[cell.attribute.background & 7];
      const bool glyphShown = !cell.attribute.blink || phase == BlinkPhase::shown;
      const std::uint32_t foreground =
          glyphShown ? 0xFF000000 | kPcPalette[cell.attribute.foreground & 15] : background;
      // Rows and columns count from 1 but pixels from 0, and one text row takes `ch` lines of
      // `stride` pixels.
      std::uint32_t* origin = pixels.data() + static_cast<std::size_t>(row - 1) * ch * stride +
                              static_cast<std::size_t>(column - 1) * cw;
      for (int y = 0; y < ch; ++y) {
        std::uint32_t* line = origin + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < cw; ++x) {
          line[x] = font.lit(cell.character, x, y) ? foreground : background;
        }
      }
    }
  }
}

Placement placePicture(int outputWidth, int outputHeight, int pictureWidth, int pictureHeight) {
  // Whole divisions: a 640x400 picture in 1920x1080 gets min(3, 2) = 2, so 1280x800 at (320, 140).
  const int scale = std::min(outputWidth / pictureWidth, outputHeight / pictureHeight);
  int width = pictureWidth * scale;
  int height = pictureHeight * scale;
  if (scale < 1) {
    // Too small for even one to one: fit the shape, which is all that is left to keep.
    if (static_cast<long>(outputWidth) * pictureHeight <=
        static_cast<long>(outputHeight) * pictureWidth) {
      width = outputWidth;
      height = static_cast<int>(static_cast<long>(outputWidth) * pictureHeight / pictureWidth);
    } else {
      height = outputHeight;
      width = static_cast<int>(static_cast<long>(outputHeight) * pictureWidth / pictureHeight);
    }
  }
  return {(outputWidth - width) / 2, (outputHeight - height) / 2, width, height};
}

}  // namespace krv::host
