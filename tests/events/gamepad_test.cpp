/*
 * Checks how Gamepads turns button and stick changes from numbered pads into key presses. Each
 * call returns the presses it caused, and the test supplies the time in nanoseconds, so no clock
 * or device is involved. Held directions carry over from call to call and set when nextRepeat
 * falls due, so the order of calls within a test matters and each test builds its own Gamepads.
 */
#include "events/gamepad.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace krv::host {
namespace {

using console::kNever;
using console::Nanos;
using Presses = std::vector<PadPress>;

constexpr Nanos kMs = 1'000'000;

TEST(GamepadTest, EveryButtonTypesTheKeyOfItsMenu) {
  struct Case {
    PadButton button;
    // No value stands for a press without a key. It still counts as one press, so the expected
    // list holds one empty element, unlike the empty list a release gives.
    PadPress key;
  };
  // Left and right on the pad's cross are not in this table because, when held, they schedule a
  // repeat and would fail the kNever check below.
  const Case cases[] = {
      {PadButton::south, "k"},
      {PadButton::east, "\x1b"},
      {PadButton::west, "i"},
      {PadButton::north, "d"},
      {PadButton::back, "s"},
      {PadButton::start, "j"},
      {PadButton::leftShoulder, "f"},
      {PadButton::rightShoulder, "n"},
      {PadButton::guide, std::nullopt},
      {PadButton::leftStick, std::nullopt},
      {PadButton::rightStick, std::nullopt},
      {PadButton::dpadUp, std::nullopt},
      {PadButton::dpadDown, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh object for each row keeps one button's state from reaching the next.
    Gamepads pads;
    EXPECT_EQ(pads.button(0, c.button, true, 0), Presses{c.key}) << static_cast<int>(c.button);
    EXPECT_EQ(pads.button(0, c.button, false, kMs), Presses{}) << static_cast<int>(c.button);
    EXPECT_EQ(pads.nextRepeat(), kNever) << "only a direction repeats";
  }
}

TEST(GamepadTest, TheBrowsersStandardLayoutNamesTheSameButtons) {
  EXPECT_EQ(browserPadButton(0), PadButton::south);
  EXPECT_EQ(browserPadButton(1), PadButton::east);
  EXPECT_EQ(browserPadButton(4), PadButton::leftShoulder);
  EXPECT_EQ(browserPadButton(5), PadButton::rightShoulder);
  EXPECT_EQ(browserPadButton(6), std::nullopt) << "left trigger";
  EXPECT_EQ(browserPadButton(7), std::nullopt) << "right trigger";
  EXPECT_EQ(browserPadButton(8), PadButton::back);
  EXPECT_EQ(browserPadButton(9), PadButton::start);
  EXPECT_EQ(browserPadButton(14), PadButton::dpadLeft);
  EXPECT_EQ(browserPadButton(15), PadButton::dpadRight);
  EXPECT_EQ(browserPadButton(16), PadButton::guide);
  // 17 and -1 lie just outside the accepted indices at either end and must give no button.
  EXPECT_EQ(browserPadButton(17), std::nullopt);
  EXPECT_EQ(browserPadButton(-1), std::nullopt);
}

TEST(GamepadTest, TheStickMovesPastHalfWayAndLetsGoInsideAThird) {
  Gamepads pads;
  // Pressing and letting go have different thresholds, so a stick trembling near one value does
  // not press again and again: 0.5 itself presses, 0.36 still holds, 0.34 lets go.
  EXPECT_EQ(pads.stick(0, 0.49F, 0), Presses{});
  EXPECT_EQ(pads.stick(0, 0.5F, kMs), Presses{"s"});
  EXPECT_EQ(pads.stick(0, 0.36F, 2 * kMs), Presses{}) << "still pushed";
  EXPECT_NE(pads.nextRepeat(), kNever);
  EXPECT_EQ(pads.stick(0, 0.34F, 3 * kMs), Presses{});
  EXPECT_EQ(pads.nextRepeat(), kNever) << "let go";
  EXPECT_EQ(pads.stick(0, -0.5F, 4 * kMs), Presses{"a"});
  // The stick jumps from -0.5 to 1.0 without a reading near the centre, and the new direction must
  // still be pressed.
  EXPECT_EQ(pads.stick(0, 1.0F, 5 * kMs), Presses{"s"}) << "straight across";
}

TEST(GamepadTest, TheDirectionPressedLastWinsWhileBothAreHeld) {
  Gamepads pads;
  EXPECT_EQ(pads.stick(0, -1.0F, 0), Presses{"a"});
  // Stick and cross now both hold left on the same pad. A second source for the direction already
  // in force adds no press.
  EXPECT_EQ(pads.button(0, PadButton::dpadLeft, true, kMs), Presses{}) << "already left";
  EXPECT_EQ(pads.button(0, PadButton::dpadRight, true, 2 * kMs), Presses{"s"});
  // Releasing right falls back to left, which is still held, and that counts as a new press of
  // "a".
  EXPECT_EQ(pads.button(0, PadButton::dpadRight, false, 3 * kMs), Presses{"a"});
  EXPECT_EQ(pads.button(0, PadButton::dpadLeft, false, 4 * kMs), Presses{}) << "stick holds";
  EXPECT_EQ(pads.stick(0, 0.0F, 5 * kMs), Presses{});
  EXPECT_EQ(pads.nextRepeat(), kNever);
}

TEST(GamepadTest, AHeldDirectionRepeatsOnlyOnceTheGameTookThePreviousPress) {
  Gamepads pads;
  ASSERT_EQ(pads.button(0, PadButton::dpadLeft, true, 0), Presses{"a"});
  EXPECT_EQ(pads.nextRepeat(), Gamepads::kRepeatDelay);
  // One nanosecond before the due time nothing may come out; at exactly the due time the press
  // does.
  EXPECT_EQ(pads.repeat(Gamepads::kRepeatDelay - 1, false), Presses{});
  EXPECT_EQ(pads.repeat(Gamepads::kRepeatDelay, false), Presses{"a"});
  const Nanos next = Gamepads::kRepeatDelay + Gamepads::kRepeatInterval;
  EXPECT_EQ(pads.nextRepeat(), next);
  // The game has not read the last move yet: nothing piles up, and the host is not asked to
  // wake again at once.
  EXPECT_EQ(pads.repeat(next, true), Presses{});
  // The skipped repeat still moves the due time on by one interval. If it stayed at next, a host
  // sleeping until nextRepeat would wake without pause.
  EXPECT_EQ(pads.nextRepeat(), next + Gamepads::kRepeatInterval);
  EXPECT_EQ(pads.repeat(next + Gamepads::kRepeatInterval, false), Presses{"a"});
  // The release comes at the very moment another repeat is due, and it must give no last press.
  EXPECT_EQ(pads.button(0, PadButton::dpadLeft, false, next + 2 * Gamepads::kRepeatInterval),
            Presses{});
  EXPECT_EQ(pads.nextRepeat(), kNever);
  EXPECT_EQ(pads.repeat(next * 10, false), Presses{});
}

TEST(GamepadTest, APadUnpluggedWhileHeldLeavesNothingPressed) {
  Gamepads pads;
  ASSERT_EQ(pads.stick(1, 1.0F, 0), Presses{"s"});
  // Pad 2 presses left after pad 1 pressed right, so left wins across pads too.
  ASSERT_EQ(pads.button(2, PadButton::dpadLeft, true, 0), Presses{"a"});
  pads.removed(1);
  EXPECT_EQ(pads.repeat(Gamepads::kRepeatDelay, false), Presses{"a"}) << "the other pad";
  pads.removed(2);
  EXPECT_EQ(pads.nextRepeat(), kNever);
  EXPECT_EQ(pads.repeat(Gamepads::kRepeatDelay * 4, false), Presses{});
  // Plugged in again under the same id: it starts from nothing held.
  EXPECT_EQ(pads.stick(1, 0.0F, 0), Presses{});
  // A right direction left over from before the removal would make this press return nothing.
  EXPECT_EQ(pads.button(1, PadButton::dpadRight, true, 0), Presses{"s"});
}

}  // namespace
}  // namespace krv::host
