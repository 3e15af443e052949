#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "console/host.h"
#include "console/screen.h"
#include "picture/cp437_font.h"

namespace krv::host {

// The 16 colours of the PC text palette, as 0xRRGGBB. Colour 6 is brown, not dark yellow.
inline constexpr std::array<std::uint32_t, 16> kPcPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// Which half of the blink cycle is showing: blinking cells show their glyph in the first and
// only their background in the second.
enum class BlinkPhase { shown, hidden };

// The blink of the PC's text screen, about 1.9 Hz, counted from `epoch`: every picture that
// shows blinking cells flips at the same moments, however often it is drawn.
class BlinkClock {
 public:
  static constexpr console::Nanos kHalfPeriod = 263'000'000;

  explicit BlinkClock(console::Nanos epoch) : epoch_(epoch) {}

  [[nodiscard]] BlinkPhase phaseAt(console::Nanos t) const {
    return ((t - epoch_) / kHalfPeriod) % 2 == 0 ? BlinkPhase::shown : BlinkPhase::hidden;
  }
  // The first flip after `t`.
  [[nodiscard]] console::Nanos nextFlipAfter(console::Nanos t) const {
    return epoch_ + ((t - epoch_) / kHalfPeriod + 1) * kHalfPeriod;
  }

 private:
  console::Nanos epoch_;
};

// How the window shows the cells. `vga`: nine dots a cell, 720x400, at the 4:3 shape of the
// monitor. `squarePixels`: the font's eight dots, 640x400, enlarged by whole factors only.
enum class PictureMode { vga, squarePixels };

// The width of one cell in the picture: the VGA draws a ninth column after the font's eight.
[[nodiscard]] inline int cellWidth(const Cp437Font& font, PictureMode mode) {
  return mode == PictureMode::vga ? font.width() + 1 : font.width();
}

// Whether any cell looks different in the two phases, so the picture needs the flips at all.
[[nodiscard]] bool screenBlinks(const console::Screen& screen, const Cp437Font& font);

// Whether the cell looks different in the two phases.
[[nodiscard]] bool cellBlinks(const console::Cell& cell, const Cp437Font& font);

// A rectangle of cells, rows top..bottom and columns left..right (from 1, both included).
struct CellArea {
  int top = 1;
  int left = 1;
  int bottom = console::kRows;
  int right = console::kColumns;
  bool operator==(const CellArea&) const = default;
};

// Whether the two cells show the same pixels: a blank, or a glyph in its own background
// colour, shows only the background, whatever its character.
[[nodiscard]] bool cellsLookAlike(const console::Cell& a, const console::Cell& b,
                                  const Cp437Font& font);

// The smallest area around every cell of `screen` that blinks; none when no cell does.
[[nodiscard]] std::optional<CellArea> blinkingArea(const console::Screen& screen,
                                                   const Cp437Font& font);

// The cells of `screen` that look different from `shown`: one area a row, from the first
// changed column to the last, for the rows that changed.
[[nodiscard]] std::vector<CellArea> changedRows(const console::Screen& screen,
                                                const console::Screen& shown,
                                                const Cp437Font& font);

// Paints the cells of `area` into `pixels`, 0xFFRRGGBB, rows of 80 * cell pixels, one cell
// `cell` by font.height() pixels. A cell one wider than the font is the VGA's: its last
// column shows the background, except for the line-drawing codes C0 to DF, whose last
// font column it repeats so that lines and boxes join.
void paintCells(const console::Screen& screen, const Cp437Font& font, BlinkPhase phase,
                std::span<std::uint32_t> pixels, int cell, const CellArea& area);
inline void paintScreen(const console::Screen& screen, const Cp437Font& font, BlinkPhase phase,
                        std::span<std::uint32_t> pixels, int cell) {
  paintCells(screen, font, phase, pixels, cell, CellArea{});
}
inline void paintScreen(const console::Screen& screen, const Cp437Font& font, BlinkPhase phase,
                        std::span<std::uint32_t> pixels) {
  paintScreen(screen, font, phase, pixels, font.width());
}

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

// The largest 4:3 rectangle that fits the output, centred: the shape of a VGA monitor,
// whatever the picture's pixels count.
[[nodiscard]] Placement placeFourByThree(int outputWidth, int outputHeight);

// Where the picture of `mode` goes in the output.
[[nodiscard]] Placement placeFor(PictureMode mode, int outputWidth, int outputHeight,
                                 int pictureWidth, int pictureHeight);

// Enlarges (or shrinks) a picture to any size as a whole-number enlargement by nearest
// neighbour followed by a smooth scale would: each output pixel is the average of the source
// pixels it covers, weighted by how much of it each covers. At a whole factor that is plain
// copying; otherwise only the pixels where two source pixels meet are blended, so edges stay
// sharp and no pixel column comes out wider than another. Shrunk, every source column still
// counts, none is dropped.
class PictureScaler {
 public:
  PictureScaler(int sourceWidth, int sourceHeight, int width, int height);

  [[nodiscard]] int width() const { return static_cast<int>(across_.size()); }
  [[nodiscard]] int height() const { return static_cast<int>(down_.size()); }

  // Scales the source (rows of sourceWidth pixels) into `out` (rows of `stride` pixels), the
  // output rectangle `region` only. Colours blend channel by channel; alpha comes out opaque.
  void scale(const std::uint32_t* source, std::uint32_t* out, int stride,
             const Placement& region) const;

  // The output rectangle whose pixels the given source rectangle reaches.
  [[nodiscard]] Placement reach(const Placement& source) const;

 private:
  // The source pixels one output pixel covers along one axis: `count` from `first`, with
  // weights out of 256 at `weight` in weights_.
  struct Span {
    int first;
    int count;
    int weight;
  };
  static std::vector<Span> spans(int source, int output, std::vector<std::uint16_t>& weights);

  int sourceWidth_;
  std::vector<std::uint16_t> weights_;
  std::vector<Span> across_;
  std::vector<Span> down_;
};

}  // namespace krv::host
