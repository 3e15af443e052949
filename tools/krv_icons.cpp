// Draws the game's icon from the console fonts at the build, as PNG files for the desktop:
// krv_icons DIRECTORY SIZE... writes DIRECTORY/krv_SIZE.png for each size.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "picture/game_icon.h"
#include "picture_files/png_writer.h"
#include "picture_files/psf_font.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: krv_icons DIRECTORY SIZE...\n", stderr);
    return 2;
  }
  auto font = krv::host::loadCp437Font(krv::host::kConsoleFontPaths);
  if (!font) {
    std::fprintf(stderr, "krv_icons: %s\n", font.why().c_str());
    return 1;
  }
  const std::string directory = argv[1];
  for (int i = 2; i < argc; ++i) {
    char* end = nullptr;
    const long size = std::strtol(argv[i], &end, 10);
    if (end == argv[i] || *end != '\0' || size < 16 || size > 1024) {
      std::fprintf(stderr, "krv_icons: '%s' is not an icon size (16 to 1024)\n", argv[i]);
      return 2;
    }
    const int side = static_cast<int>(size);
    const std::string path = directory + "/krv_" + argv[i] + ".png";
    auto written = krv::host::writePng(path, side, side, krv::host::drawGameIcon(*font, side));
    if (!written) {
      std::fprintf(stderr, "krv_icons: %s\n", written.why().c_str());
      return 1;
    }
  }
  return 0;
}
