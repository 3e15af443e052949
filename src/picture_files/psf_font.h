#pragma once

#include <string>
#include <vector>

#include "console/result.h"
#include "picture/cp437_font.h"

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
// compressed or not) through their Unicode tables. Each code's glyph comes from the first of
// `paths` that has its character. A failure when a file is missing or is not a PSF font, when
// the fonts' glyph sizes differ, or when none has a glyph a code needs; the failure then says
// which, naming the file (and the package the fonts come from when one is missing).
[[nodiscard]] console::Result<Cp437Font> loadCp437Font(const std::vector<std::string>& paths);
[[nodiscard]] inline console::Result<Cp437Font> loadCp437Font(const std::string& path) {
  return loadCp437Font(std::vector<std::string>{path});
}

}  // namespace krv::host
