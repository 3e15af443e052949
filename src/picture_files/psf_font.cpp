#include "picture_files/psf_font.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "console/cp437.h"

namespace krv::host {

namespace {

// Reads the whole file; gzread passes an uncompressed file through unchanged.
console::Result<std::vector<std::uint8_t>> readFile(const std::string& path) {
  errno = 0;
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) {
    const char* reason = errno != 0 ? std::strerror(errno) : "cannot be opened";
    return console::Failure{"cannot read the console font " + path + ": " + reason +
                            " (it comes with the " + kConsoleFontPackage + " package)"};
  }
  std::vector<std::uint8_t> data;
  std::uint8_t chunk[16384];
  for (;;) {
    const int n = gzread(file, chunk, sizeof chunk);
    if (n < 0) {
      int code = 0;
      console::Failure failure{"cannot read the console font " + path + ": " +
                               gzerror(file, &code)};
      gzclose(file);
      return failure;
    }
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  gzclose(file);
  return data;
}

std::uint32_t le32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) |
         (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

// What the file says, before the glyphs are matched to code page 437.
struct RawFont {
  std::uint32_t count = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytesPerGlyph = 0;
  std::size_t glyphsAt = 0;
  bool hasTable = false;
  std::unordered_map<char32_t, std::uint32_t> glyphOf;  // code point -> glyph index
};

void mapFirst(RawFont& font, char32_t codePoint, std::uint32_t glyph) {
  font.glyphOf.try_emplace(codePoint, glyph);
}

// PSF1: 16-bit code points per glyph, each list ended by 0xFFFF; 0xFFFE starts the
// multi-character sequences, which a single CP437 code never needs.
bool readPsf1Table(const std::vector<std::uint8_t>& d, std::size_t at, RawFont& font) {
  for (std::uint32_t glyph = 0; glyph < font.count; ++glyph) {
    bool inSequences = false;
    for (;;) {
      if (at + 2 > d.size()) return false;
      const unsigned value = d[at] | (d[at + 1] << 8);
      at += 2;
      if (value == 0xFFFF) break;
      if (value == 0xFFFE) inSequences = true;
      if (!inSequences) mapFirst(font, value, glyph);
    }
  }
  return true;
}

// PSF2: UTF-8 code points per glyph, each list ended by 0xFF; 0xFE starts the sequences.
bool readPsf2Table(const std::vector<std::uint8_t>& d, std::size_t at, RawFont& font) {
  for (std::uint32_t glyph = 0; glyph < font.count; ++glyph) {
    bool inSequences = false;
    for (;;) {
      if (at >= d.size()) return false;
      const std::uint8_t lead = d[at];
      if (lead == 0xFF) {
        ++at;
        break;
      }
      if (lead == 0xFE) {
        inSequences = true;
        ++at;
        continue;
      }
      const std::string_view bytes(reinterpret_cast<const char*>(d.data()), d.size());
      const std::optional<char32_t> c = console::decodeUtf8(bytes, at);
      if (!c) return false;
      if (!inSequences) mapFirst(font, *c, glyph);
    }
  }
  return true;
}

// Fills `font` from the header and table; fails with what is wrong with the file where it
// is no sound PSF font.
console::Result<void> parse(const std::vector<std::uint8_t>& d, RawFont& font) {
  using console::Failure;
  std::size_t tableAt = 0;
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
    const std::uint8_t mode = d[2];
    font.count = (mode & 0x01) != 0 ? 512 : 256;
    font.width = 8;
    font.height = d[3];
    font.bytesPerGlyph = d[3];
    font.glyphsAt = 4;
    font.hasTable = (mode & 0x06) != 0;
  } else if (d.size() >= 32 && le32(d, 0) == 0x864AB572) {
    font.glyphsAt = le32(d, 8);
    font.hasTable = (le32(d, 12) & 0x01) != 0;
    font.count = le32(d, 16);
    font.bytesPerGlyph = le32(d, 20);
    font.height = le32(d, 24);
    font.width = le32(d, 28);
    if (font.glyphsAt < 32) return Failure{"its header is damaged"};
  } else {
    return Failure{"it is not a PSF font"};
  }
  // A text cell is at most 32 pixels wide and 64 high; anything else is a damaged header.
  if (font.width == 0 || font.width > 32 || font.height == 0 || font.height > 64) {
    return Failure{"its glyph size " + std::to_string(font.width) + "x" +
                   std::to_string(font.height) + " is not usable"};
  }
  if (font.bytesPerGlyph != (font.width + 7) / 8 * font.height) {
    return Failure{"its header is damaged"};
  }
  const std::uint64_t glyphBytes = std::uint64_t{font.count} * font.bytesPerGlyph;
  if (font.glyphsAt + glyphBytes > d.size()) return Failure{"it is truncated"};
  tableAt = font.glyphsAt + glyphBytes;

  if (!font.hasTable) {
    // Without a table the glyphs stand in code page 437 order, as in the PC's own font.
    if (font.count < 256) return Failure{"it has no Unicode table and fewer than 256 glyphs"};
    return {};
  }
  const bool ok = d[0] == 0x36 ? readPsf1Table(d, tableAt, font) : readPsf2Table(d, tableAt, font);
  if (!ok) return Failure{"its Unicode table is damaged"};
  return {};
}

}  // namespace

console::Result<Cp437Font> loadCp437Font(const std::vector<std::string>& paths) {
  struct Source {
    const std::string* path;
    std::vector<std::uint8_t> data;
    RawFont raw;
  };
  std::vector<Source> sources;
  for (const std::string& path : paths) {
    KRV_TRY_ASSIGN(std::vector<std::uint8_t> data, readFile(path));
    Source source{&path, std::move(data), {}};
    KRV_TRY(
        parse(source.data, source.raw).withContext("the console font " + path + " cannot be used"));
    if (!sources.empty() &&
        (source.raw.width != sources[0].raw.width || source.raw.height != sources[0].raw.height)) {
      return console::Failure{"the console fonts " + *sources[0].path + " and " + path +
                              " have glyphs of different sizes"};
    }
    sources.push_back(std::move(source));
  }
  if (sources.empty()) {
    return console::Failure{"no console font given"};
  }

  // The glyph of a code point: the first font's that has it.
  auto find = [&](char32_t codePoint) -> const std::uint8_t* {
    for (const Source& s : sources) {
      if (!s.raw.hasTable) {
        // Without a table a font stands in code page 437 order, as the PC's own font does.
        const int code = console::unicodeToCp437(codePoint);
        if (code < 0) continue;
        return s.data.data() + s.raw.glyphsAt + std::size_t(code) * s.raw.bytesPerGlyph;
      }
      if (auto found = s.raw.glyphOf.find(codePoint); found != s.raw.glyphOf.end()) {
        return s.data.data() + s.raw.glyphsAt + std::size_t{found->second} * s.raw.bytesPerGlyph;
      }
    }
    return nullptr;
  };

  const int width = static_cast<int>(sources[0].raw.width);
  const int height = static_cast<int>(sources[0].raw.height);
  const std::size_t rowBytes = (sources[0].raw.width + 7) / 8;
  std::vector<std::uint8_t> pixels(256 * static_cast<std::size_t>(width * height), 0);
  for (int code = 0; code < 256; ++code) {
    // Code 0 shows as a blank, like the space.
    if (code == 0 || code == ' ') continue;
    const char32_t codePoint = console::kCp437ToUnicode[static_cast<std::size_t>(code)];
    const std::uint8_t* bits = find(codePoint);
    // Fonts that lack the pointers of codes 16 and 17 draw the same triangles as U+25B6 and
    // U+25C0; one that lacks the no-break space of code 255 shows it as a space would.
    if (bits == nullptr && codePoint == U'\u25BA') bits = find(U'\u25B6');
    if (bits == nullptr && codePoint == U'\u25C4') bits = find(U'\u25C0');
    if (bits == nullptr && codePoint == U'\u00A0') continue;
    if (bits == nullptr) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(codePoint));
      std::string names;
      for (const Source& s : sources) names += (names.empty() ? "" : ", ") + *s.path;
      return console::Failure{
          std::string(sources.size() == 1 ? "the console font " : "the console fonts ") + names +
          (sources.size() == 1 ? " cannot be used: it has" : " cannot be used: none has") +
          " a glyph for " + hex + " (code page 437 code " + std::to_string(code) + ")"};
    }
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint8_t byte = bits[static_cast<std::size_t>(y) * rowBytes + x / 8];
        const bool set = (byte & (0x80 >> (x % 8))) != 0;
        pixels[(static_cast<std::size_t>(code) * height + y) * width + x] = set ? 1 : 0;
      }
    }
  }
  return Cp437Font::fromPixels(width, height, std::move(pixels));
}

}  // namespace krv::host
