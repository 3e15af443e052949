#include "picture/game_icon.h"

#include <algorithm>
#include <cstddef>

#include "picture/raster.h"

namespace krv::host {

namespace {

constexpr std::uint32_t kOpaque = 0xFF000000;
constexpr std::uint32_t kSquare = kOpaque | kPcPalette[0];
constexpr std::uint32_t kShip = kOpaque | kPcPalette[9];
constexpr std::uint32_t kEnemy = kOpaque | kPcPalette[12];

// The rectangle of a glyph's set pixels: the font's cell has empty rows and columns around
// most letters, which would only make the icon's pictures smaller.
struct Box {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

Box inkOf(const Cp437Font& font, std::uint8_t code) {
  int left = font.width();
  int right = -1;
  int top = font.height();
  int bottom = -1;
  for (int y = 0; y < font.height(); ++y) {
    for (int x = 0; x < font.width(); ++x) {
      if (!font.lit(code, x, y)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return {};
  return {left, top, right - left + 1, bottom - top + 1};
}

// Whether (x, y) lies inside a square of `size` whose corners are rounded with `radius`.
bool insideRoundedSquare(int x, int y, int size, int radius) {
  const int cx = std::clamp(x, radius, size - 1 - radius);
  const int cy = std::clamp(y, radius, size - 1 - radius);
  // Measured from pixel centres, in halves, so that the corners are symmetric.
  const long dx = 2L * (x - cx);
  const long dy = 2L * (y - cy);
  const long r = 2L * radius + 1;
  return dx * dx + dy * dy <= r * r;
}

void stamp(std::vector<std::uint32_t>& pixels, int size, const Cp437Font& font, std::uint8_t code,
           const Box& ink, int scale, int left, int top, std::uint32_t colour) {
  for (int y = 0; y < ink.height * scale; ++y) {
    for (int x = 0; x < ink.width * scale; ++x) {
      const int px = left + x;
      const int py = top + y;
      if (px < 0 || py < 0 || px >= size || py >= size) continue;
      // Nothing outside the square, should a font's glyph reach a corner.
      const std::uint32_t under = pixels[static_cast<std::size_t>(py) * size + px];
      if (under == 0) continue;
      if (font.lit(code, ink.left + x / scale, ink.top + y / scale)) {
        pixels[static_cast<std::size_t>(py) * size + px] = colour;
      }
    }
  }
}

}  // namespace

std::vector<std::uint32_t> drawGameIcon(const Cp437Font& font, int size) {
  if (size <= 0) return {};
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * size, 0);
  const int radius = size / 8;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      if (insideRoundedSquare(x, y, size, radius)) {
        pixels[static_cast<std::size_t>(y) * size + x] = kSquare;
      }
    }
  }

  const Box ship = inkOf(font, 'W');
  const Box enemy = inkOf(font, 'X');
  // Side by side, one font pixel apart, the enemy on the right and higher up: stacked, as in
  // play, two capitals would not fit a 16-pixel icon at all. The square's rounded corners
  // keep a margin free; across, a thinner one does.
  const int across = size - 2 * (size / 32);
  const int down = size - 2 * std::max(1, size / 16);
  const int width = std::max(ship.width + 1 + enemy.width, 1);
  const int height = std::max({ship.height, enemy.height, 1});
  const int scale = std::max(1, std::min(across / width, down / height));
  const int shipLeft = (size - width * scale) / 2;
  const int enemyLeft = shipLeft + (ship.width + 1) * scale;
  const int edge = (size - down) / 2;
  stamp(pixels, size, font, 'X', enemy, scale, enemyLeft, edge, kEnemy);
  stamp(pixels, size, font, 'W', ship, scale, shipLeft, size - edge - ship.height * scale, kShip);
  return pixels;
}

}  // namespace krv::host
