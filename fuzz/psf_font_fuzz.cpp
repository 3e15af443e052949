// Console fonts from arbitrary bytes, alone or in front of this machine's own VGA font as
// the fallback for the glyphs they lack (the way the game combines two fonts). A font is
// refused with a reason that names the file, or gives 256 glyphs of a size a PSF font can
// have, with the glyphs of the first font wherever it has them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "picture_files/psf_font.h"

namespace {

using krv::host::Cp437Font;
using krv::host::kConsoleFontPaths;
using krv::host::loadCp437Font;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "psf_font_fuzz: %s\n", what);
  std::abort();
}

// The bytes as a file the loader can open, without touching the disk.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size) : fd_(memfd_create("font", 0)) {
    if (fd_ < 0) fault("memfd_create failed");
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) fault("writing the memory file failed");
      done += static_cast<std::size_t>(n);
    }
  }
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  [[nodiscard]] std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// A refusal names the file; a font has a size a PSF font can have, and code 0 and the space
// show blank.
void check(const krv::console::Result<Cp437Font>& font, const std::string& path) {
  if (!font) {
    if (font.why().find(path) == std::string::npos) fault("a refusal that does not name the file");
    return;
  }
  if (font->width() < 1 || font->width() > 32 || font->height() < 1 || font->height() > 64) {
    fault("a glyph size no PSF font has");
  }
  if (!font->blank(0) || !font->blank(' ')) fault("code 0 or the space is not blank");
}

bool sameGlyphs(const Cp437Font& a, const Cp437Font& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int code = 0; code < 256; ++code) {
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) {
        if (a.lit(static_cast<std::uint8_t>(code), x, y) !=
            b.lit(static_cast<std::uint8_t>(code), x, y)) {
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemoryFile file(data, size);
  const std::string path = file.path();
  const auto alone = loadCp437Font(path);
  check(alone, path);
  static const bool fallbackThere = std::filesystem::exists(kConsoleFontPaths.back());
  if (!fallbackThere) return 0;
  const auto withFallback = loadCp437Font(std::vector<std::string>{path, kConsoleFontPaths.back()});
  check(withFallback, path);
  // A font that has every glyph itself takes none from the fallback: the first font wins.
  if (alone && withFallback && !sameGlyphs(*alone, *withFallback)) {
    fault("the fallback font replaced glyphs the first font has");
  }
  // The same size as the fallback and complete alone: nothing can refuse the pair.
  if (alone && !withFallback && alone->width() == 8 && alone->height() == 16) {
    fault("a complete font refused beside a fallback of its size");
  }
  return 0;
}
