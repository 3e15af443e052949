/*
 * Checks reading, stepping through and writing UTF-8. readUtf8Front classifies the front of a byte
 * string as a character, as malformed, or as truncated when more bytes could still complete it.
 * decodeUtf8 walks a whole text by moving an index, and appendUtf8 writes codes back to bytes, so
 * the last tests join the functions and compare both directions.
 */
#include "console/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace krv::console {
namespace {

using Kind = Utf8Front::Kind;

struct FrontCase {
  const char* name;
  // Views of string literals, which live for the whole run. A view made from a bare literal ends
  // at the first zero byte, so the nul case passes its length.
  std::string_view bytes;
  Kind kind;
  char32_t code;  // for a character
  std::size_t length;
};

class ReadUtf8Front : public testing::TestWithParam<FrontCase> {};

TEST_P(ReadUtf8Front, TellsCharactersFromWhatIsNone) {
  const FrontCase& c = GetParam();
  const Utf8Front front = readUtf8Front(c.bytes);
  EXPECT_EQ(front.kind, c.kind);
  // Anything that is not a character has length 1, even when several of its bytes are present, so
  // a caller that skips it looks at the next byte afresh.
  EXPECT_EQ(front.length, c.length);
  if (c.kind == Kind::character) {
    EXPECT_EQ(static_cast<std::uint32_t>(front.code), static_cast<std::uint32_t>(c.code));
  }
}

// The refused forms would decode to codes they may not carry: E0 9F BF to 0x7FF, which fits two
// bytes, ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000. E0 80 is malformed and not
// truncated, since no third byte could mend it. The Z after an escape is not a hex digit, so it
// ends the escape; a letter from A to F would become part of it.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ReadUtf8Front,
    testing::Values(
        // The first and last code of each length, and what follows a character is not read.
        FrontCase{"nul", std::string_view("\0", 1), Kind::character, 0, 1},
        FrontCase{"lastAscii", "\x7FZ", Kind::character, 0x7F, 1},
        FrontCase{"firstOfTwo", "\xC2\x80", Kind::character, 0x80, 2},
        FrontCase{"lastOfTwo", "\xDF\xBFZ", Kind::character, 0x7FF, 2},
        FrontCase{"firstOfThree", "\xE0\xA0\x80", Kind::character, 0x800, 3},
        FrontCase{"beforeTheSurrogates", "\xED\x9F\xBF", Kind::character, 0xD7FF, 3},
        FrontCase{"afterTheSurrogates", "\xEE\x80\x80", Kind::character, 0xE000, 3},
        FrontCase{"lastOfThree", "\xEF\xBF\xBF", Kind::character, 0xFFFF, 3},
        FrontCase{"firstOfFour", "\xF0\x90\x80\x80", Kind::character, 0x10000, 4},
        FrontCase{"lastOfUnicode", "\xF4\x8F\xBF\xBF", Kind::character, 0x10FFFF, 4},
        // Bytes no character starts with.
        FrontCase{"strayContinuation", "\x80", Kind::malformed, 0, 1},
        FrontCase{"lastContinuation", "\xBF", Kind::malformed, 0, 1},
        FrontCase{"overlongLeadC0", "\xC0\x80", Kind::malformed, 0, 1},
        FrontCase{"overlongLeadC1", "\xC1\xBF", Kind::malformed, 0, 1},
        FrontCase{"leadBeyondUnicode", "\xF5\x80\x80\x80", Kind::malformed, 0, 1},
        FrontCase{"byteFF", "\xFF", Kind::malformed, 0, 1},
        // Forms Unicode refuses, known from the second byte.
        FrontCase{"overlongThree", "\xE0\x9F\xBF", Kind::malformed, 0, 1},
        FrontCase{"overlongThreeCut", "\xE0\x80", Kind::malformed, 0, 1},
        FrontCase{"surrogate", "\xED\xA0\x80", Kind::malformed, 0, 1},
        FrontCase{"overlongFour", "\xF0\x8F\xBF\xBF", Kind::malformed, 0, 1},
        FrontCase{"beyondUnicode", "\xF4\x90\x80\x80", Kind::malformed, 0, 1},
        // A character broken off by a byte that cannot go on it.
        FrontCase{"twoBrokenOff", "\xC3Z", Kind::malformed, 0, 1},
        FrontCase{"threeBrokenOffLast", "\xE2\x82Z", Kind::malformed, 0, 1},
        FrontCase{"fourBrokenOffByALead", "\xF0\x9F\x98\xC3", Kind::malformed, 0, 1},
        // Begun and not yet ended: the rest may still come.
        FrontCase{"twoCut", "\xC3", Kind::truncated, 0, 1},
        FrontCase{"threeCut", "\xE2\x82", Kind::truncated, 0, 1},
        FrontCase{"fourCut", "\xF0\x9F\x98", Kind::truncated, 0, 1},
        FrontCase{"highestLeadCut", "\xF4", Kind::truncated, 0, 1}),
    [](const testing::TestParamInfo<FrontCase>& info) { return std::string(info.param.name); });

TEST(DecodeUtf8, MovesPastACharacterOrPastOneByteOfWhatIsNone) {
  // é, a stray byte, a surrogate's three bytes one by one, and a cut-short character.
  const std::string_view text = "\xC3\xA9\x80\xED\xA0\x80z\xE2\x82";
  std::size_t at = 0;
  std::string read;
  while (at < text.size()) {
    const std::size_t before = at;
    const auto c = decodeUtf8(text, at);
    if (c) {
      appendUtf8(*c, read);
    } else {
      // The empty result does not tell malformed from truncated: the cut-short E2 82 at the end
      // gives two marks, just as stray bytes would.
      read += '?';
    }
    // Stops the test if the index stands still, which would otherwise loop forever.
    ASSERT_GT(at, before);
  }
  EXPECT_EQ(at, text.size());
  EXPECT_EQ(read, "é????z??");
}

// The codes sit on both sides of each change of length, and on both sides of the surrogates, which
// have no UTF-8 form. Code 0 survives the round trip because a std::string carries its size and
// does not end at a zero byte.
TEST(EncodeUtf8, WritesWhatTheReaderReadsBackAtEveryLengthsEdges) {
  for (const std::uint32_t c : {0x00U, 0x7FU, 0x80U, 0x7FFU, 0x800U, 0xD7FFU, 0xE000U, 0xFFFDU,
                                0xFFFFU, 0x10000U, 0x10FFFFU}) {
    std::string bytes;
    appendUtf8(static_cast<char32_t>(c), bytes);
    EXPECT_EQ(bytes.size(), utf8Length(static_cast<char32_t>(c))) << std::hex << c;
    const Utf8Front front = readUtf8Front(bytes);
    EXPECT_EQ(front.kind, Kind::character) << std::hex << c;
    EXPECT_EQ(static_cast<std::uint32_t>(front.code), c) << std::hex << c;
    EXPECT_EQ(front.length, bytes.size()) << std::hex << c;
  }
  std::string euro;
  appendUtf8(U'€', euro);
  // 0x20AC splits into the bit groups 0x2, 0x02 and 0x2C, which go under the markers E0, 80 and
  // 80.
  EXPECT_EQ(euro, "\xE2\x82\xAC");
}

}  // namespace
}  // namespace krv::console
