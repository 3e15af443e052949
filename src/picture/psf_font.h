#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/result.h"

namespace krv::host {

// The PC's VGA text font as Debian ships it for the Linux console. No single one of these
// fonts holds all of code page 437: FullGreek-VGA16 has the true double-line box pieces and
// triangles (Uni2-VGA16 draws those with single lines and arrows) but lacks four Latin
// letters (å, ì, Å, ò), which Uni2-VGA16 has in the same VGA design.
inline const std::vector<std::string> kConsoleFontPaths = {
    "/usr/share/consolefonts/FullGreek-VGA16.psf.gz",
    "/usr/share/consolefonts/Uni2-VGA16.psf.gz",
};
inline constexpr const char* kConsoleFontPackage = "console-setup-linux";

// The 256 glyphs of code page 437, taken from Linux console fonts (PSF1 or PSF2, gzip
// compressed or not) through their Unicode tables.
class Cp437Font {
 public:
  // Each code's glyph comes from the first of `paths` that has its character. A failure when
  // a file is missing or is not a PSF font, when the fonts' glyph sizes differ, or when none
  // has a glyph a code needs; the failure then says which, naming the file (and the package
  // the fonts come from when one is missing).
  static console::Result<Cp437Font> load(const std::vector<std::string>& paths);
  static console::Result<Cp437Font> load(const std::string& path) {
    return load(std::vector<std::string>{path});
  }

  // A font from glyphs already read: 256 glyphs of `height` rows of `width` pixels, 1 = set.
  // The page in the browser has no files to read and gets them compiled in.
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
