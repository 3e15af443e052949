#include "picture_files/psf_font.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console/cp437.h"

namespace krv::host {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Row y of the made-up glyph that stands for `code`: different for every code, never blank.
// An inverted glyph tells a second font's glyph from the first's.
std::uint8_t patternRow(int code, int y, bool inverted = false) {
  const auto row = static_cast<std::uint8_t>(y == 0 ? code : (code * 7 + y * 29) | 0x01);
  return inverted ? static_cast<std::uint8_t>(~row) : row;
}

struct GlyphSpec {
  std::vector<char32_t> codePoints;
  int pattern;  // the code whose pattern the glyph shows
  bool inverted = false;
};

// A glyph for every code page 437 character but `omit`, stored back to front (the glyph of
// code c is number 255 - c), so only a working Unicode table finds the right one. The space
// lists U+0020; code 0 lists nothing, as it shares that code point.
std::vector<GlyphSpec> cp437Glyphs(char32_t omit = 0, bool inverted = false) {
  std::vector<GlyphSpec> glyphs;
  for (int code = 255; code >= 0; --code) {
    const char32_t c = console::kCp437ToUnicode[static_cast<std::size_t>(code)];
    GlyphSpec g{{}, code, inverted};
    if (code != 0 && c != omit) g.codePoints.push_back(c);
    glyphs.push_back(g);
  }
  return glyphs;
}

void appendUtf8(Bytes& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<std::uint8_t>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xE0 | (c >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  }
}

void appendLe32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Both writers give the first glyph a combining sequence that holds "á" (U+00E1), which
// must not be taken for the glyph of "á" itself.
Bytes psf2(const std::vector<GlyphSpec>& glyphs, int height = 16) {
  Bytes out;
  appendLe32(out, 0x864AB572);
  appendLe32(out, 0);   // version
  appendLe32(out, 32);  // header size
  appendLe32(out, 1);   // has a Unicode table
  appendLe32(out, static_cast<std::uint32_t>(glyphs.size()));
  appendLe32(out, height);  // bytes per glyph
  appendLe32(out, height);
  appendLe32(out, 8);
  for (const GlyphSpec& g : glyphs) {
    for (int y = 0; y < height; ++y) out.push_back(patternRow(g.pattern, y, g.inverted));
  }
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    for (char32_t c : glyphs[i].codePoints) appendUtf8(out, c);
    if (i == 0) {
      out.push_back(0xFE);
      appendUtf8(out, U'\u00E1');
      appendUtf8(out, U'\u0301');
    }
    out.push_back(0xFF);
  }
  return out;
}

// PSF1 with 512 glyphs and a table, as the console fonts are; the glyphs past `glyphs` are
// blank and list nothing.
Bytes psf1(const std::vector<GlyphSpec>& glyphs) {
  Bytes out = {0x36, 0x04, 0x03, 16};
  for (std::size_t i = 0; i < 512; ++i) {
    for (int y = 0; y < 16; ++y) {
      out.push_back(i < glyphs.size() ? patternRow(glyphs[i].pattern, y, glyphs[i].inverted) : 0);
    }
  }
  auto le16 = [&](unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  for (std::size_t i = 0; i < 512; ++i) {
    if (i < glyphs.size()) {
      for (char32_t c : glyphs[i].codePoints) le16(c);
    }
    if (i == 0) {
      le16(0xFFFE);
      le16(0x00E1);
      le16(0x0301);
    }
    le16(0xFFFF);
  }
  return out;
}

// A PSF1 font of 256 glyphs in code order and no table, as the PC's own font is laid out.
Bytes psf1WithoutTable() {
  Bytes out = {0x36, 0x04, 0x00, 16};
  for (int code = 0; code < 256; ++code) {
    for (int y = 0; y < 16; ++y) out.push_back(patternRow(code, y));
  }
  return out;
}

class PsfFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("krv_psf_font_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const Bytes& bytes, bool compressed) {
    std::string path = (dir_ / name).string();
    if (compressed) {
      gzFile f = gzopen(path.c_str(), "wb");
      gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
      gzclose(f);
    } else {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return path;
  }

  // Code `code` shows the pattern of `pattern` (inverted or not); codes 0 and 32 are blank.
  static ::testing::AssertionResult showsPattern(const Cp437Font& font, int code, int pattern,
                                                 bool inverted = false) {
    const bool blank = code == 0 || code == ' ';
    for (int y = 0; y < font.height(); ++y) {
      for (int x = 0; x < 8; ++x) {
        const bool want = !blank && (patternRow(pattern, y, inverted) & (0x80 >> x)) != 0;
        if (font.lit(static_cast<std::uint8_t>(code), x, y) != want) {
          return ::testing::AssertionFailure() << "code " << code << " pixel " << x << "," << y;
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

  static void expectPatternGlyphs(const Cp437Font& font) {
    for (int code = 0; code < 256; ++code) ASSERT_TRUE(showsPattern(font, code, code));
  }

  std::filesystem::path dir_;
};

struct LoadCase {
  const char* name;
  std::function<Bytes()> make;
  bool compressed;
  int height;
};

TEST_F(PsfFontTest, FindsEveryCodeThroughTheUnicodeTable) {
  const LoadCase cases[] = {
      {"psf2.psf.gz", [] { return psf2(cp437Glyphs()); }, true, 16},
      {"psf2-14.psf", [] { return psf2(cp437Glyphs(), 14); }, false, 14},
      {"psf1.psf.gz", [] { return psf1(cp437Glyphs()); }, true, 16},
      {"plain.psf", [] { return psf1WithoutTable(); }, false, 16},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto font = loadCp437Font(write(c.name, c.make(), c.compressed));
    ASSERT_TRUE(font) << font.why();
    EXPECT_EQ(font->width(), 8);
    EXPECT_EQ(font->height(), c.height);
    expectPatternGlyphs(*font);
  }
}

TEST_F(PsfFontTest, CodesZeroAndSpaceAreBlank) {
  auto font = loadCp437Font(write("f.psf", psf2(cp437Glyphs()), false));
  ASSERT_TRUE(font);
  EXPECT_TRUE(font->blank(0));
  EXPECT_TRUE(font->blank(' '));
  EXPECT_FALSE(font->blank('A'));
}

TEST_F(PsfFontTest, NoBreakSpaceFallsBackToBlank) {
  auto font = loadCp437Font(write("f.psf", psf2(cp437Glyphs(U'\u00A0')), false));
  ASSERT_TRUE(font) << font.why();
  EXPECT_TRUE(font->blank(255));
}

struct ErrorCase {
  const char* name;
  std::function<Bytes()> make;
  std::vector<std::string> mentions;
};

TEST_F(PsfFontTest, UnusableFilesAreRefusedWithTheReason) {
  const ErrorCase cases[] = {
      {"text.psf", [] { return Bytes{'h', 'e', 'l', 'l', 'o', '\n'}; }, {"not a PSF font"}},
      {"short.psf",
       [] {
         Bytes b = psf2(cp437Glyphs());
         b.resize(32 + 100 * 16);
         return b;
       },
       {"truncated"}},
      {"cut-table.psf",
       [] {
         Bytes b = psf1(cp437Glyphs());
         b.resize(b.size() - 10);
         return b;
       },
       {"Unicode table"}},
      {"no-shade.psf", [] { return psf2(cp437Glyphs(U'\u2591')); }, {"U+2591", "code 176"}},
      {"no-a-acute.psf", [] { return psf1(cp437Glyphs(U'\u00E1')); }, {"U+00E1", "code 160"}},
      {"huge.psf",
       [] {
         Bytes b = psf2(cp437Glyphs());
         b[28] = 200;  // width
         return b;
       },
       {"200x16"}},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name, c.make(), true);
    const auto font = loadCp437Font(path);
    ASSERT_FALSE(font);
    const std::string& why = font.why();
    EXPECT_NE(why.find(path), std::string::npos) << why;
    for (const std::string& m : c.mentions) EXPECT_NE(why.find(m), std::string::npos) << why;
  }
}

TEST_F(PsfFontTest, MissingFileNamesThePathAndThePackage) {
  const std::string path = (dir_ / "absent.psf.gz").string();
  const auto font = loadCp437Font(path);
  ASSERT_FALSE(font);
  const std::string& why = font.why();
  EXPECT_NE(why.find(path), std::string::npos) << why;
  EXPECT_NE(why.find("console-setup-linux"), std::string::npos) << why;
}

TEST_F(PsfFontTest, LaterFontsFillTheGapsOfEarlierOnes) {
  // The first font lacks the light shade and the pointer of code 16 but has U+25B6, whose
  // triangle stands in for that pointer; the second has everything, inverted.
  std::vector<GlyphSpec> first = cp437Glyphs(U'\u2591');
  for (GlyphSpec& g : first) {
    if (g.pattern == 16) g.codePoints = {U'\u25B6'};
  }
  std::vector<GlyphSpec> second = cp437Glyphs(0, true);
  for (GlyphSpec& g : second) {
    if (g.pattern == 16) g.codePoints = {};
  }
  auto font = loadCp437Font(
      {write("first.psf", psf2(first), false), write("second.psf.gz", psf1(second), true)});
  ASSERT_TRUE(font) << font.why();
  EXPECT_TRUE(showsPattern(*font, 176, 176, true)) << "from the second font";
  EXPECT_TRUE(showsPattern(*font, 16, 16)) << "the look-alike in the first font";
  EXPECT_TRUE(showsPattern(*font, 'A', 'A')) << "the first font wins";
  EXPECT_TRUE(showsPattern(*font, 160, 160)) << "the first font wins";
}

TEST_F(PsfFontTest, FontsOfDifferentSizesDoNotMix) {
  const auto font = loadCp437Font({write("a.psf", psf2(cp437Glyphs(), 16), false),
                                   write("b.psf", psf2(cp437Glyphs(), 14), false)});
  ASSERT_FALSE(font);
  EXPECT_NE(font.why().find("different sizes"), std::string::npos) << font.why();
}

// The font the window uses, from the package it depends on.
TEST(ConsoleFontTest, InstalledVgaFontsCoverCodePage437) {
  auto font = loadCp437Font(kConsoleFontPaths);
  ASSERT_TRUE(font) << font.why();
  EXPECT_EQ(font->width(), 8);
  EXPECT_EQ(font->height(), 16);
  for (int code = 1; code < 255; ++code) {
    if (code == ' ') continue;
    EXPECT_FALSE(font->blank(static_cast<std::uint8_t>(code))) << "code " << code;
  }
  // The full block, 219, is lit everywhere; the lower half block, 220, only in its bottom half.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_TRUE(font->lit(219, x, y));
      EXPECT_EQ(font->lit(220, x, y), y >= 8) << x << "," << y;
    }
  }
  // Fonts that draw these with look-alikes are not the VGA's: double lines are not single
  // ones, and the triangles are not arrows.
  auto same = [&](std::uint8_t a, std::uint8_t b) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 8; ++x) {
        if (font->lit(a, x, y) != font->lit(b, x, y)) return false;
      }
    }
    return true;
  };
  EXPECT_FALSE(same(205, 196)) << "double and single horizontal line";
  EXPECT_FALSE(same(186, 179)) << "double and single vertical line";
  EXPECT_FALSE(same(30, 24)) << "triangle and arrow up";
  EXPECT_FALSE(same(16, 26)) << "pointer and arrow right";
}

}  // namespace
}  // namespace krv::host
