#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace krv::host {

// The 256 glyphs of code page 437 as pixels. Read from the Linux console fonts by
// loadCp437Font (picture_files/psf_font.h), or compiled into the page, which has no files to
// read.
class Cp437Font {
 public:
  // A font from glyphs already read: 256 glyphs of `height` rows of `width` pixels, 1 = set.
  static Cp437Font fromPixels(int width, int height, std::vector<std::uint8_t> pixels) {
    return Cp437Font(width, height, std::move(pixels));
  }

  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }
  // Whether pixel (x, y) of the glyph for `code` is set; (0, 0) is its top left.
  [[nodiscard]] bool lit(std::uint8_t code, int x, int y) const {
    return pixels_[(static_cast<std::size_t>(code) * height_ + y) * width_ + x] != 0;
  }
  // Whether the glyph for `code` has no pixel set (the space, code 0, code 255).
  [[nodiscard]] bool blank(std::uint8_t code) const {
    const auto glyphSize = static_cast<std::size_t>(width_ * height_);
    const auto first = pixels_.begin() + static_cast<std::ptrdiff_t>(code * glyphSize);
    return std::all_of(first, first + static_cast<std::ptrdiff_t>(glyphSize),
                       [](std::uint8_t p) { return p == 0; });
  }

 private:
  Cp437Font(int width, int height, std::vector<std::uint8_t> pixels)
      : width_(width), height_(height), pixels_(std::move(pixels)) {}

  int width_;
  int height_;
  std::vector<std::uint8_t> pixels_;  // 256 glyphs of height rows of width pixels, 1 = set
};

}  // namespace krv::host
