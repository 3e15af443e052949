/*
 * Paints text cells as pixels, finds which cells need painting again, and fits the picture into an
 * output of another size. changedRows and blinkingArea give cell areas that paintCells can repaint
 * in a picture kept from before. A Placement from placeFor says where the picture goes, and a
 * PictureScaler built for its size resamples the pixels. PictureScaler::reach turns a rectangle of
 * source pixels into the output pixels it affects, which scale accepts as its region, so a small
 * change need not rescale everything.
 */
#include "picture/raster.h"

#include <algorithm>
#include <cstddef>

namespace krv::host {

namespace {

// The VGA repeats the eighth column into the ninth for these codes only: the pieces of lines
// and boxes that reach the right edge of their cell.
bool joinsRight(std::uint8_t code) {
  return code >= 0xC0 && code <= 0xDF;
}

}  // namespace

// Compares what is seen rather than what is stored: two spaces on blue are alike even when one is
// green and the other red. Where at least one cell shows a glyph, the cells must be equal in full.
bool cellsLookAlike(const console::Cell& a, const console::Cell& b, const Cp437Font& font) {
  auto onlyBackground = [&font](const console::Cell& c) {
    return c.attribute.foreground == c.attribute.background || font.blank(c.character);
  };
  if (onlyBackground(a) && onlyBackground(b)) {
    return a.attribute.background == b.attribute.background;
  }
  return a == b;
}

// Gives at most one area per row, from its first to its last changed column, top row first. Cells
// between those two are included even if they did not change: changes in columns 3 and 70 give
// columns 3 to 70.
std::vector<CellArea> changedRows(const console::Screen& screen, const console::Screen& shown,
                                  const Cp437Font& font) {
  std::vector<CellArea> changed;
  const auto now = screen.cells();
  const auto before = shown.cells();
  for (int row = 1; row <= console::kRows; ++row) {
    const std::size_t first = static_cast<std::size_t>(row - 1) * console::kColumns;
    const auto line = now.subspan(first, console::kColumns);
    const auto shownLine = before.subspan(first, console::kColumns);
    // Most rows of a frame in play are as they were: one comparison of the whole row.
    if (std::equal(line.begin(), line.end(), shownLine.begin())) continue;
    // Columns count from 1, so a `left` of 0 means no visible change yet. It stays 0 when the
    // row's cells differ only in ways that cannot be seen, and the row is then left out.
    int left = 0;
    int right = 0;
    for (int column = 1; column <= console::kColumns; ++column) {
      const std::size_t at = static_cast<std::size_t>(column - 1);
      if (cellsLookAlike(line[at], shownLine[at], font)) continue;
      if (left == 0) left = column;
      right = column;
    }
    if (left != 0) changed.push_back({row, left, row, right});
  }
  return changed;
}

bool cellBlinks(const console::Cell& cell, const Cp437Font& font) {
  const console::Attribute& a = cell.attribute;
  // A blank, or a glyph in its own background colour (blinking black on black: the invisible
  // last ship), looks the same in both phases.
  return a.blink && a.foreground != a.background && !font.blank(cell.character);
}

// One rectangle around all blinking cells, steady cells in between included: blinking cells at row
// 2, column 10 and row 5, column 4 give rows 2 to 5, columns 4 to 10.
std::optional<CellArea> blinkingArea(const console::Screen& screen, const Cp437Font& font) {
  // Starts inside out, beyond the last row and column and before the first, so the first blinking
  // cell sets all four edges. A bottom still 0 afterwards means that none was found.
  CellArea area{console::kRows + 1, console::kColumns + 1, 0, 0};
  for (int row = 1; row <= console::kRows; ++row) {
    for (int column = 1; column <= console::kColumns; ++column) {
      if (!cellBlinks(screen.cell(row, column), font)) continue;
      area.top = std::min(area.top, row);
      area.bottom = std::max(area.bottom, row);
      area.left = std::min(area.left, column);
      area.right = std::max(area.right, column);
    }
  }
  if (area.bottom == 0) return std::nullopt;
  return area;
}

bool screenBlinks(const console::Screen& screen, const Cp437Font& font) {
  for (int row = 1; row <= console::kRows; ++row) {
    for (int column = 1; column <= console::kColumns; ++column) {
      if (cellBlinks(screen.cell(row, column), font)) return true;
    }
  }
  return false;
}

// Paints only the cells of `area`, both ends included, but `pixels` is the picture of the whole
// screen, and cells outside the area keep their pixels. `cell` is the width of a cell in pixels
// and may exceed the glyph's.
void paintCells(const console::Screen& screen, const Cp437Font& font, BlinkPhase phase,
                std::span<std::uint32_t> pixels, int cell, const CellArea& area) {
  const int glyphWidth = font.width();
  const int ch = font.height();
  const std::size_t stride = static_cast<std::size_t>(console::kColumns) * cell;
  for (int row = area.top; row <= area.bottom; ++row) {
    for (int column = area.left; column <= area.right; ++column) {
      const console::Cell& c = screen.cell(row, column);
      // The masks keep the palette index in range: eight background colours, sixteen for the
      // foreground.
      const std::uint32_t background = 0xFF000000 | kPcPalette[c.attribute.background & 7];
      const bool glyphShown = !c.attribute.blink || phase == BlinkPhase::shown;
      const std::uint32_t foreground =
          glyphShown ? 0xFF000000 | kPcPalette[c.attribute.foreground & 15] : background;
      const bool join = joinsRight(c.character);
      std::uint32_t* origin = pixels.data() + static_cast<std::size_t>(row - 1) * ch * stride +
                              static_cast<std::size_t>(column - 1) * cell;
      for (int y = 0; y < ch; ++y) {
        std::uint32_t* line = origin + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < cell; ++x) {
          bool lit = false;
          if (x < glyphWidth) {
            // With 8-pixel glyphs in 9-pixel cells, x = 8 lies past the glyph. It repeats x = 7
            // for the joining codes, so that horizontal lines run on into the next cell, and is
            // background for the others.
            lit = font.lit(c.character, x, y);
          } else if (join) {
            lit = font.lit(c.character, glyphWidth - 1, y);
          }
          line[x] = lit ? foreground : background;
        }
      }
    }
  }
}

// Both picture sizes must be above zero, as they are divided by. A 720x400 picture in 1920x1080 is
// doubled to 1440x800 at (240, 140); in 700x500 it shrinks to 700x388 at (0, 56).
Placement placePicture(int outputWidth, int outputHeight, int pictureWidth, int pictureHeight) {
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

// The largest 4:3 rectangle that fits, centred: 1920x1080 gives 1440x1080 at (240, 0). The
// products are compared instead of the ratios, so no fraction is lost in choosing the side that
// limits.
Placement placeFourByThree(int outputWidth, int outputHeight) {
  int width = outputWidth;
  int height = outputHeight;
  if (static_cast<long>(outputWidth) * 3 <= static_cast<long>(outputHeight) * 4) {
    height = static_cast<int>(static_cast<long>(outputWidth) * 3 / 4);
  } else {
    width = static_cast<int>(static_cast<long>(outputHeight) * 4 / 3);
  }
  return {(outputWidth - width) / 2, (outputHeight - height) / 2, width, height};
}

// In vga mode the picture's own size plays no part: it is stretched to 4:3, by factors that may
// differ across and down.
Placement placeFor(PictureMode mode, int outputWidth, int outputHeight, int pictureWidth,
                   int pictureHeight) {
  return mode == PictureMode::vga
             ? placeFourByThree(outputWidth, outputHeight)
             : placePicture(outputWidth, outputHeight, pictureWidth, pictureHeight);
}

// Works out, along one axis, which source pixels each output pixel covers and how much each
// counts, in 256ths. The weights are appended to `weights`, and a Span holds the first source
// pixel, their count and the index of its first weight. For 3 source pixels on 2 output pixels,
// the first output pixel covers pixel 0 whole and half of pixel 1.
std::vector<PictureScaler::Span> PictureScaler::spans(int source, int output,
                                                      std::vector<std::uint16_t>& weights) {
  std::vector<Span> result;
  result.reserve(static_cast<std::size_t>(std::max(output, 0)));
  // Output pixel i covers [i * source, (i + 1) * source) in units of 1/output source pixel.
  const long s = source;
  const long o = output;
  for (long i = 0; i < o; ++i) {
    const long from = i * s;
    const long to = from + s;
    const int first = static_cast<int>(from / o);
    // The end is exclusive, hence the - 1: a range that stops exactly on a pixel's edge does not
    // take in the next pixel with a weight of 0.
    const int last = static_cast<int>((to - 1) / o);
    const Span span{first, last - first + 1, static_cast<int>(weights.size())};
    int given = 0;
    int heaviest = 0;
    for (int j = first; j <= last; ++j) {
      const long overlap = std::min(to, (j + 1) * o) - std::max(from, j * o);
      // The overlaps of one output pixel add up to `s`, so the weights rounded down never exceed
      // 256 in all. In the 3 to 2 case they are 2 * 256 / 3 = 170 and 85, and the missing 1 makes
      // the first 171.
      const int w = static_cast<int>(overlap * 256 / s);
      weights.push_back(static_cast<std::uint16_t>(w));
      given += w;
      if (w > weights[static_cast<std::size_t>(span.weight + heaviest)]) heaviest = j - first;
    }
    // What rounding lost goes to the pixel that covers most, so that a colour stays itself.
    weights[static_cast<std::size_t>(span.weight + heaviest)] +=
        static_cast<std::uint16_t>(256 - given);
    result.push_back(span);
  }
  return result;
}

PictureScaler::PictureScaler(int sourceWidth, int sourceHeight, int width, int height)
    : sourceWidth_(sourceWidth) {
  // Both axes append to the same weights_. Spans refer to it by index, not by pointer, so they
  // stay right when the vector grows.
  across_ = spans(sourceWidth, width, weights_);
  down_ = spans(sourceHeight, height, weights_);
}

// Writes only the pixels of `region`, given in output pixels and cut to the output's bounds. `out`
// points to the output's top left pixel, not the region's, and `stride` is counted in pixels.
void PictureScaler::scale(const std::uint32_t* source, std::uint32_t* out, int stride,
                          const Placement& region) const {
  const int x0 = std::max(region.x, 0);
  const int y0 = std::max(region.y, 0);
  const int x1 = std::min(region.x + region.width, width());
  const int y1 = std::min(region.y + region.height, height());
  for (int y = y0; y < y1; ++y) {
    const Span& dy = down_[static_cast<std::size_t>(y)];
    std::uint32_t* line = out + static_cast<std::size_t>(y) * stride;
    for (int x = x0; x < x1; ++x) {
      const Span& dx = across_[static_cast<std::size_t>(x)];
      // A single source pixel has the full weight of 256 on both axes, so averaging would return
      // its colour unchanged.
      if (dy.count == 1 && dx.count == 1) {
        line[x] = 0xFF000000 | source[static_cast<std::size_t>(dy.first) * sourceWidth_ + dx.first];
        continue;
      }
      // 32 bits are enough: the weights total 65536, so a channel reaches at most 255 * 65536,
      // with room for the 32768 added in rounding.
      std::uint32_t r = 0;
      std::uint32_t g = 0;
      std::uint32_t b = 0;
      for (int j = 0; j < dy.count; ++j) {
        const std::uint32_t wy = weights_[static_cast<std::size_t>(dy.weight + j)];
        const std::uint32_t* row =
            source + static_cast<std::size_t>(dy.first + j) * sourceWidth_ + dx.first;
        for (int i = 0; i < dx.count; ++i) {
          const std::uint32_t w = wy * weights_[static_cast<std::size_t>(dx.weight + i)];
          const std::uint32_t p = row[i];
          r += w * (p >> 16 & 0xFF);
          g += w * (p >> 8 & 0xFF);
          b += w * (p & 0xFF);
        }
      }
      // Rounded to nearest: the weights make 65536 in all.
      line[x] =
          0xFF000000 | ((r + 32768) >> 16) << 16 | ((g + 32768) >> 16) << 8 | ((b + 32768) >> 16);
    }
  }
}

// An output pixel belongs to the result if its span touches the source rectangle at all, even
// where it blends in neighbours from outside. With 2 source pixels on 3 output pixels, source
// pixel 0 reaches output pixels 0 and 1, as the middle one mixes both.
Placement PictureScaler::reach(const Placement& source) const {
  auto along = [](const std::vector<Span>& spans, int from, int to, int& first, int& last) {
    first = static_cast<int>(spans.size());
    last = -1;
    for (int i = 0; i < static_cast<int>(spans.size()); ++i) {
      const Span& s = spans[static_cast<std::size_t>(i)];
      if (s.first < to && s.first + s.count > from) {
        first = std::min(first, i);
        last = i;
      } else if (last >= 0) {
        // Spans advance steadily through the source, so after the first miss behind a hit no later
        // one can touch the range.
        break;
      }
    }
  };
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
  along(across_, source.x, source.x + source.width, left, right);
  along(down_, source.y, source.y + source.height, top, bottom);
  // Nothing touched on one axis means an empty rectangle, for which scale writes nothing.
  if (right < left || bottom < top) return {};
  return {left, top, right - left + 1, bottom - top + 1};
}

}  // namespace krv::host
