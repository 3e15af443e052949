#include "picture/game_icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "picture/cp437_font.h"
#include "support/console_font.h"

namespace krv::host {
namespace {

constexpr std::uint32_t kLightBlue = 0xFF5555FF;
constexpr std::uint32_t kLightRed = 0xFFFF5555;
constexpr std::uint32_t kBlack = 0xFF000000;

struct Rect {
  int left;
  int top;
  int width;
  int height;
};

// Where the pixels of one colour lie in a square picture.
std::optional<Rect> extentOf(const std::vector<std::uint32_t>& pixels, int size,
                             std::uint32_t colour) {
  int left = size;
  int right = -1;
  int top = size;
  int bottom = -1;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      if (pixels[static_cast<std::size_t>(y) * size + x] != colour) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  return Rect{left, top, right - left + 1, bottom - top + 1};
}

class GameIconTest : public krv::testing::ConsoleFontTest {
 protected:
  // The glyph's set pixels, read back from the icon: `where` must be the glyph's own set
  // pixels, each enlarged to a square of the same whole size, and nothing but black between
  // them. Returns that size, or 0 with the reason recorded as a failure.
  static int decodeGlyph(const std::vector<std::uint32_t>& pixels, int size, const Rect& where,
                         std::uint8_t code, std::uint32_t colour) {
    int inkLeft = font_->width();
    int inkRight = -1;
    int inkTop = font_->height();
    int inkBottom = -1;
    for (int y = 0; y < font_->height(); ++y) {
      for (int x = 0; x < font_->width(); ++x) {
        if (!font_->lit(code, x, y)) continue;
        inkLeft = std::min(inkLeft, x);
        inkRight = std::max(inkRight, x);
        inkTop = std::min(inkTop, y);
        inkBottom = std::max(inkBottom, y);
      }
    }
    const int inkWidth = inkRight - inkLeft + 1;
    const int inkHeight = inkBottom - inkTop + 1;
    if (where.width % inkWidth != 0) {
      ADD_FAILURE() << "width " << where.width << " is no whole enlargement of " << inkWidth;
      return 0;
    }
    const int scale = where.width / inkWidth;
    if (where.height != inkHeight * scale) {
      ADD_FAILURE() << "height " << where.height << " instead of " << inkHeight * scale;
      return 0;
    }
    for (int y = 0; y < where.height; ++y) {
      for (int x = 0; x < where.width; ++x) {
        const bool lit = font_->lit(code, inkLeft + x / scale, inkTop + y / scale);
        const std::uint32_t got =
            pixels[static_cast<std::size_t>(where.top + y) * size + where.left + x];
        if (got != (lit ? colour : kBlack)) {
          ADD_FAILURE() << "pixel " << x << "," << y << " of the glyph is " << std::hex << got;
          return 0;
        }
      }
    }
    return scale;
  }
};

TEST_F(GameIconTest, ShowsTheShipAndTheEnemyWholeAtEverySize) {
  for (const int size : {16, 20, 24, 32, 48, 64, 100, 128, 256}) {
    SCOPED_TRACE(size);
    const auto icon = drawGameIcon(*font_, size);
    ASSERT_EQ(icon.size(), static_cast<std::size_t>(size) * size);

    const auto ship = extentOf(icon, size, kLightBlue);
    const auto enemy = extentOf(icon, size, kLightRed);
    ASSERT_TRUE(ship && enemy);
    const int shipScale = decodeGlyph(icon, size, *ship, 'W', kLightBlue);
    const int enemyScale = decodeGlyph(icon, size, *enemy, 'X', kLightRed);
    EXPECT_GE(shipScale, 1);
    EXPECT_EQ(shipScale, enemyScale);
    // The enemy to the right of the ship and higher up, as seen from the ship in play.
    EXPECT_GT(enemy->left, ship->left + ship->width);
    EXPECT_LT(enemy->top, ship->top);
    // Centred across; at the sizes icon themes ask for, the two fill over three quarters of
    // the width (between those, whole enlargements leave more room).
    const int width = enemy->left + enemy->width - ship->left;
    if (size % 16 == 0) {
      EXPECT_GT(4 * width, 3 * size);
    }
    EXPECT_LE(std::abs(2 * ship->left + width - size), 1);
  }
}

TEST_F(GameIconTest, TransparentOnlyInTheRoundedCorners) {
  for (const int size : {16, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    const auto icon = drawGameIcon(*font_, size);
    ASSERT_EQ(icon.size(), static_cast<std::size_t>(size) * size);
    std::set<std::uint32_t> colours(icon.begin(), icon.end());
    EXPECT_EQ(colours, (std::set<std::uint32_t>{0, kBlack, kLightBlue, kLightRed}));
    const auto at = [&](int x, int y) { return icon[static_cast<std::size_t>(y) * size + x]; };
    const int last = size - 1;
    for (const auto& [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}}) {
      EXPECT_EQ(at(x, y), 0u) << "corner " << x << "," << y;
    }
    // The square reaches every edge in its middle, and each quarter is a mirror of the others.
    const int mid = size / 2;
    for (const auto& [x, y] : {std::pair{mid, 0}, {mid, last}, {0, mid}, {last, mid}}) {
      EXPECT_EQ(at(x, y) >> 24, 0xFFu) << "edge " << x << "," << y;
    }
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        ASSERT_EQ(at(x, y) == 0, at(last - x, y) == 0) << x << "," << y;
        ASSERT_EQ(at(x, y) == 0, at(x, last - y) == 0) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace krv::host
