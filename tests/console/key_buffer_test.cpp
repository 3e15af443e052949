#include "console/key_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace krv::console {
namespace {

TEST(KeyBufferTest, EmptyBufferGivesNothing) {
  KeyBuffer keys;
  EXPECT_EQ(keys.take(), std::nullopt);
  EXPECT_EQ(keys.presses(), 0U);
}

TEST(KeyBufferTest, KeysComeOutInTheOrderPressed) {
  KeyBuffer keys;
  const std::string cursorUp("\0H", 2);
  keys.press("s");
  keys.press(cursorUp);
  keys.press("A");
  EXPECT_EQ(keys.take(), "s");
  // A key without a character stays one key of two bytes.
  EXPECT_EQ(keys.take(), cursorUp);
  EXPECT_EQ(keys.take(), "A");
  EXPECT_EQ(keys.take(), std::nullopt);
}

TEST(KeyBufferTest, APressWithoutAKeyIsCountedButNotStored) {
  KeyBuffer keys;
  keys.press("a");
  keys.pressWithoutKey();
  EXPECT_EQ(keys.presses(), 2U);
  EXPECT_EQ(keys.size(), 1U);
  EXPECT_EQ(keys.take(), "a");
  EXPECT_EQ(keys.take(), std::nullopt);
}

TEST(KeyBufferTest, AFullBufferDropsFurtherKeysButCountsThePresses) {
  KeyBuffer keys;
  for (int i = 0; i < 20; ++i) keys.press(std::string(1, static_cast<char>('a' + i)));
  EXPECT_EQ(keys.size(), KeyBuffer::kCapacity);
  EXPECT_EQ(keys.presses(), 20U);
  // The oldest fifteen are kept, "a" to "o"; "p" onwards was lost.
  ASSERT_EQ(keys.take(), "a");
  // Taking one makes room for exactly one more.
  keys.press("z");
  keys.press("y");
  std::string rest;
  while (auto key = keys.take()) rest += *key;
  EXPECT_EQ(rest, "bcdefghijklmnoz");
}

TEST(KeyBufferTest, PressesKeepCountingAfterKeysAreTaken) {
  KeyBuffer keys;
  keys.press("k");
  ASSERT_EQ(keys.take(), "k");
  keys.press("k");
  EXPECT_EQ(keys.presses(), 2U);
}

}  // namespace
}  // namespace krv::console
