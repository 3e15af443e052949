/*
 * Turns rows of ARGB pixels into a PNG held in memory and, on request, puts it on disk. The
 * encoder checks the size, lays the pixels out as unfiltered RGBA rows, deflates them in one go
 * and wraps the result in chunks. The writer starts from those finished bytes, so a picture that
 * cannot be encoded never touches the disk.
 */
#include "picture_files/png_writer.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace krv::host {

namespace {

void putBigEndian(std::string& out, std::uint32_t value) {
  // Highest byte first, whatever the machine's own order: 258 goes out as 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

// Length, type, data and the CRC of type and data.
void putChunk(std::string& out, const char (&type)[5], const std::string& data) {
  // The length counts the data alone, while the CRC below also covers the four type bytes.
  putBigEndian(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeAt = out.size();
  out.append(type, 4);
  out += data;
  const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + typeAt);
  putBigEndian(out,
               static_cast<std::uint32_t>(crc32(0L, bytes, static_cast<uInt>(4 + data.size()))));
}

}  // namespace

console::Result<std::string> encodePng(int width, int height,
                                       const std::vector<std::uint32_t>& argb) {
  if (width <= 0 || height <= 0) {
    return console::Failure{"a PNG needs a positive size, not " + std::to_string(width) + "x" +
                            std::to_string(height)};
  }
  const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (argb.size() != pixels) {
    return console::Failure{"a PNG of " + std::to_string(width) + "x" + std::to_string(height) +
                            " needs " + std::to_string(pixels) + " pixels, not " +
                            std::to_string(argb.size())};
  }
  // Each row: filter type 0 (none), then R, G, B, A for every pixel.
  const std::size_t rowBytes = 1 + 4 * static_cast<std::size_t>(width);
  std::string raw;
  raw.reserve(rowBytes * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = argb[static_cast<std::size_t>(y) * width + x];
      // Alpha moves from first to last: 0xFF112233 becomes the bytes 11 22 33 FF.
      for (const int shift : {16, 8, 0, 24}) raw.push_back(static_cast<char>((p >> shift) & 0xFF));
    }
  }
  // compressBound adds a margin to the length it is given; staying under half the range keeps that
  // sum from wrapping.
  if (raw.size() > std::numeric_limits<uLong>::max() / 2) {
    return console::Failure{"a PNG that large cannot be written"};
  }
  uLongf deflatedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string deflated(deflatedSize, '\0');
  // deflatedSize goes in as the room available, the worst case from compressBound, and comes back
  // as the bytes used. The resize below then cuts the unused zeros, which would otherwise end up
  // in IDAT.
  if (compress2(reinterpret_cast<Bytef*>(deflated.data()), &deflatedSize,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return console::Failure{"zlib could not compress the PNG's pixels"};
  }
  deflated.resize(deflatedSize);

  std::string header;
  putBigEndian(header, static_cast<std::uint32_t>(width));
  putBigEndian(header, static_cast<std::uint32_t>(height));
  // Built from a list of characters because a plain C string would end at the first zero byte.
  header += std::string{'\x08', '\x06', '\0', '\0',
                        '\0'};  // 8 bits, RGBA, deflate, no filter choice, no interlace

  std::string png("\x89PNG\r\n\x1a\n", 8);
  putChunk(png, "IHDR", header);
  putChunk(png, "IDAT", deflated);
  putChunk(png, "IEND", {});
  return png;
}

console::Result<void> writePng(const std::string& path, int width, int height,
                               const std::vector<std::uint32_t>& argb) {
  KRV_TRY_ASSIGN(const std::string bytes, encodePng(width, height, argb));
  // The partial file sits beside the target, so the rename stays within one directory and `path`
  // keeps its old content until the new file is complete.
  const std::string partial = path + ".part";
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return console::Failure{partial + ": " + std::strerror(errno)};
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Saved now because fclose may overwrite errno.
  const int writeError = errno;
  // fclose flushes what stdio still buffers, so a full disk may show up only here.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    const int error = !written ? writeError : errno;
    std::remove(partial.c_str());
    return console::Failure{partial + ": " + std::strerror(error)};
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    const int error = errno;
    std::remove(partial.c_str());
    return console::Failure{path + ": " + std::strerror(error)};
  }
  return {};
}

}  // namespace krv::host
