#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8, both ways: the game's texts are written in it, the terminal's glyphs go out in it,
// and the terminal's keys, the window's typed text and the fonts' tables come in in it.
namespace krv::console {

// The bytes the UTF-8 form of `c` takes.
constexpr std::size_t utf8Length(char32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Writes the UTF-8 form of `c` (a Unicode scalar value) at `to`, which has room for four
// bytes; returns its length.
constexpr std::size_t encodeUtf8(char32_t c, char* to) {
  const std::size_t length = utf8Length(c);
  if (length == 1) {
    to[0] = static_cast<char>(c);
    return 1;
  }
  // The lead byte's marker: as many high bits as the form has bytes.
  constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  for (std::size_t k = length - 1; k > 0; --k) {
    to[k] = static_cast<char>(0x80 | (c & 0x3F));
    c >>= 6;
  }
  to[0] = static_cast<char>(kLead[length] | c);
  return length;
}

inline void appendUtf8(char32_t c, std::string& out) {
  std::array<char, 4> bytes{};
  out.append(bytes.data(), encodeUtf8(c, bytes.data()));
}

// What the front of some bytes holds.
struct Utf8Front {
  enum class Kind {
    // A whole character, `length` bytes long.
    character,
    // A byte no character starts with, or a character begun and broken off, or one in a form
    // Unicode refuses (too long a form, a surrogate, beyond U+10FFFF): its first byte is to be
    // taken alone.
    malformed,
    // The start of a character that may still be whole once the bytes after these come.
    truncated,
  };
  Kind kind = Kind::malformed;
  char32_t code = 0;       // for a character
  std::size_t length = 1;  // for a character; 1 otherwise
};

// Reads the character at the front of `bytes`, which are not empty. The second byte alone
// tells a form too long, a surrogate or a code beyond Unicode from a character, so that no
// reader waits for the rest of one that can never be valid.
constexpr Utf8Front readUtf8Front(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {Utf8Front::Kind::character, lead, 1};
  std::size_t length = 0;
  // The range the second byte must be in, which the lead narrows for the forms that start
  // where a shorter one would do, at the surrogates and at the end of Unicode.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  char32_t code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if (k == bytes.size()) return {Utf8Front::Kind::truncated, 0, 1};
    const auto next = static_cast<unsigned char>(bytes[k]);
    if (k == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) return {};
    code = (code << 6) | (next & 0x3F);
  }
  return {Utf8Front::Kind::character, code, length};
}

// Reads the UTF-8 character at `at` (before the end of `text`) and moves `at` past it. A
// malformed or truncated sequence gives nothing and moves `at` past its first byte only.
constexpr std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& at) {
  const Utf8Front front = readUtf8Front(text.substr(at));
  at += front.length;
  if (front.kind != Utf8Front::Kind::character) return std::nullopt;
  return front.code;
}

}  // namespace krv::console
