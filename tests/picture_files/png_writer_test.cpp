/*
 * Checks the PNG encoder by reading its output back with a small decoder written here on top of
 * zlib, so an encoding error is not hidden by a matching error in a shared reader. The
 * table-driven cases encode a picture, decode the bytes and compare chunk order, size and pixels
 * with what went in. The encoder's refusals are tested by the text of their reasons. The
 * file-writing tests then need only compare the bytes on disk with the encoder's result and look
 * at what is left in a scratch directory made for each test.
 */
#include "picture_files/png_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace krv::host {
namespace {

// Goes through unsigned char because plain char may be signed, and a byte from 0x80 up would then
// smear ones over the higher bytes. The bytes 00 00 01 00 give 256. There is no range check: the
// caller makes sure that four bytes follow `at`.
std::uint32_t be32(const std::string& d, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + i]));
  };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

struct Chunk {
  std::string type;
  std::string data;
};

// What a PNG reader would take from the file: every chunk whose CRC holds, in order, and
// the pixels of an unfiltered 8-bit RGBA image as 0xAARRGGBB. Empty when anything is off.
struct Decoded {
  std::vector<Chunk> chunks;
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
};

std::optional<Decoded> decode(const std::string& png) {
  if (png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return std::nullopt;
  Decoded out;
  std::string idat;
  for (std::size_t at = 8; at < png.size();) {
    // A chunk takes 12 bytes besides its data: length, type and CRC, four each. This check keeps
    // the read of the length in range, and the next one does so for the data and CRC.
    if (at + 12 > png.size()) return std::nullopt;
    const std::uint32_t length = be32(png, at);
    if (at + 12 + length > png.size()) return std::nullopt;
    // The CRC covers the type and the data but not the length field, so the two are cut out
    // together.
    const std::string typeAndData = png.substr(at + 4, 4 + length);
    const auto crc =
        static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(typeAndData.data()),
                                         static_cast<uInt>(typeAndData.size())));
    if (crc != be32(png, at + 8 + length)) return std::nullopt;
    out.chunks.push_back({typeAndData.substr(0, 4), typeAndData.substr(4)});
    // The image data is one zlib stream that may be split over several chunks, so it is joined
    // before inflating.
    if (out.chunks.back().type == "IDAT") idat += out.chunks.back().data;
    at += 12 + length;
  }
  if (out.chunks.empty() || out.chunks.front().type != "IHDR") return std::nullopt;
  const std::string& ihdr = out.chunks.front().data;
  if (ihdr.size() != 13) return std::nullopt;
  out.width = static_cast<int>(be32(ihdr, 0));
  out.height = static_cast<int>(be32(ihdr, 4));
  // 8 bits per channel, RGBA, deflate, filtering method 0, no interlace.
  if (ihdr.substr(8) != std::string{'\x08', '\x06', '\0', '\0', '\0'}) return std::nullopt;
  // Each row starts with a filter byte, then four bytes per pixel: a width of 3 gives 13.
  const std::size_t rowBytes = 1 + 4 * static_cast<std::size_t>(out.width);
  std::string raw(rowBytes * out.height, '\0');
  // Goes in as the room available and comes back as the bytes written. A stream too long for the
  // header's size makes uncompress fail; one too short is caught by the comparison after it.
  uLongf rawSize = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize,
                 reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      rawSize != raw.size()) {
    return std::nullopt;
  }
  for (int y = 0; y < out.height; ++y) {
    const std::size_t row = y * rowBytes;
    if (raw[row] != '\0') return std::nullopt;  // only filter type 0 is read here
    for (int x = 0; x < out.width; ++x) {
      auto byte = [&](int i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(raw[row + 1 + 4 * x + i]));
      };
      // The file holds red, green, blue, alpha; the alpha byte moves to the top to match the
      // encoder's input.
      out.argb.push_back(byte(3) << 24 | byte(0) << 16 | byte(1) << 8 | byte(2));
    }
  }
  return out;
}

struct PictureCase {
  const char* name;
  int width;
  int height;
  std::vector<std::uint32_t> argb;
};

class PngPictures : public testing::TestWithParam<PictureCase> {};

TEST_P(PngPictures, ReadBackPixelForPixel) {
  const PictureCase& c = GetParam();
  auto png = encodePng(c.width, c.height, c.argb);
  ASSERT_TRUE(png) << png.why();
  const auto decoded = decode(*png);
  ASSERT_TRUE(decoded) << "not a valid PNG";
  std::vector<std::string> types;
  for (const Chunk& chunk : decoded->chunks) types.push_back(chunk.type);
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_TRUE(decoded->chunks.back().data.empty());
  EXPECT_EQ(decoded->width, c.width);
  EXPECT_EQ(decoded->height, c.height);
  EXPECT_EQ(decoded->argb, c.argb);
}

std::vector<std::uint32_t> gradient(int width, int height) {
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Gives each channel its own formula, cut to a byte. At x = 255, y = 255 the alpha is 2040 &
      // 0xFF = 248 and the blue 0, so the pixel is 0xF8FFFF00.
      pixels.push_back(static_cast<std::uint32_t>((x * 7 + y) & 0xFF) << 24 |
                       static_cast<std::uint32_t>(x & 0xFF) << 16 |
                       static_cast<std::uint32_t>(y & 0xFF) << 8 |
                       static_cast<std::uint32_t>((x ^ y) & 0xFF));
    }
  }
  return pixels;
}

// Each channel apart, so that a swapped byte order shows; rows of different widths and a
// tall picture, so that a row or column mix-up does.
INSTANTIATE_TEST_SUITE_P(
    Table, PngPictures,
    testing::Values(PictureCase{"one_transparent_pixel", 1, 1, {0x00000000}},
                    PictureCase{
                        "channels_apart", 4, 1, {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF}},
                    PictureCase{"wide", 3, 2, {0x80102030, 1, 2, 3, 4, 0xFFFFFFFF}},
                    PictureCase{"tall", 1, 3, {0x11223344, 0x55667788, 0x99AABBCC}},
                    PictureCase{"large", 256, 256, gradient(256, 256)}),
    [](const auto& info) { return std::string(info.param.name); });

// In the first two cases the pixel list is empty, so the size itself must be what is refused. The
// other two miss the four pixels of a 2 by 2 picture by one on either side.
TEST(PngWriter, RefusesSizesThatDoNotFitThePixels) {
  struct Case {
    int width;
    int height;
    std::size_t pixels;
    const char* says;
  };
  for (const Case& c :
       {Case{0, 4, 0, "positive size"}, Case{4, -1, 0, "positive size"},
        Case{2, 2, 3, "needs 4 pixels, not 3"}, Case{2, 2, 5, "needs 4 pixels, not 5"}}) {
    auto png = encodePng(c.width, c.height, std::vector<std::uint32_t>(c.pixels));
    ASSERT_FALSE(png) << c.width << "x" << c.height;
    EXPECT_NE(png.why().find(c.says), std::string::npos) << png.why();
  }
}

class PngFile : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory,
    // which TearDown removes whole.
    dir_ = std::filesystem::temp_directory_path() / ("krv_png_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(PngFile, HoldsTheEncodedPictureAndNothingBeside) {
  const std::string path = (dir_ / "icon.png").string();
  // The temporary stream closes at the end of this statement, so the old text is on disk before
  // writePng runs.
  std::ofstream(path) << "an older, longer file that the new one replaces whole";
  const std::vector<std::uint32_t> pixels = {0xFF0000FF, 0x00FF00FF};
  ASSERT_TRUE(writePng(path, 2, 1, pixels));
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(bytes, *encodePng(2, 1, pixels));
  // Counts the directory's entries: a helper file left next to the picture would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(PngFile, AFailedWriteSaysWhereAndLeavesNothing) {
  // Nothing creates the directory "missing", so the file cannot be opened there, and writePng must
  // not make the directory itself.
  const std::string path = (dir_ / "missing" / "icon.png").string();
  auto written = writePng(path, 1, 1, {0});
  ASSERT_FALSE(written);
  EXPECT_NE(written.why().find(path), std::string::npos) << written.why();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
  // One pixel for a 2 by 2 picture: the refusal must leave no file behind, not even an empty one.
  auto refused = writePng((dir_ / "bad.png").string(), 2, 2, {0});
  EXPECT_FALSE(refused);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

}  // namespace
}  // namespace krv::host
