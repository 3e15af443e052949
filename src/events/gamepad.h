#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/timing.h"

namespace krv::host {

// The buttons of a game controller, in the order SDL's game controller API numbers them.
// The page reads the browser's standard gamepad layout and names the same buttons.
enum class PadButton : std::uint8_t {
  south,  // A on an Xbox pad, Cross on a PlayStation pad
  east,
  west,
  north,
  back,
  guide,
  start,
  leftStick,
  rightStick,
  leftShoulder,
  rightShoulder,
  dpadUp,
  dpadDown,
  dpadLeft,
  dpadRight,
};
inline constexpr int kPadButtons = 15;

// One press as the keyboard would deliver it: a key text, or nullopt for a press that types
// nothing but still ends a pause.
using PadPress = std::optional<std::string>;

// The key a button types. The game reads letters only, so every menu has its letters on the
// pad: Start begins a game (j), North opens the difficulty menu and picks Difícil (d), the
// shoulders pick Fácil (f) and Normal (n, also "no" at the intro's question), West shows the
// instructions (i), Back leaves (s, also "sí"), East is Escape. South fires (k). The d-pad's
// left and right move (a, s); up and down, the guide button and the stick clicks type nothing.
[[nodiscard]] PadPress padButtonKey(PadButton button);

// The button at `index` of the browser's standard gamepad layout; nullopt for the triggers,
// which the game has no use for, and for indices past the layout.
[[nodiscard]] std::optional<PadButton> browserPadButton(int index);

// What the game controllers plugged in have pressed. The d-pad's left and right and the left
// stick are one direction per pad; a held direction repeats like a held key, but only once
// the game has taken the previous press, so letting go stops the ship at once instead of
// leaving a buffer of moves behind.
class Gamepads {
 public:
  static constexpr console::Nanos kRepeatDelay = 250'000'000;
  static constexpr console::Nanos kRepeatInterval = 50'000'000;
  // The stick counts as pushed past half-way and as let go back inside a third, so a stick
  // resting near the threshold does not chatter.
  static constexpr float kStickPushed = 0.5F;
  static constexpr float kStickReleased = 0.35F;

  // A button of pad `pad` went down or up.
  std::vector<PadPress> button(int pad, PadButton button, bool down, console::Nanos now);
  // The left stick's horizontal position, -1 (left) to 1 (right).
  std::vector<PadPress> stick(int pad, float x, console::Nanos now);
  // The pad went away: whatever it held is let go, nothing is left pressed.
  void removed(int pad);
  // The repeats due at `now`; none while keys are still waiting for the game.
  std::vector<PadPress> repeat(console::Nanos now, bool keysWaiting);
  // When the next repeat falls due; kNever when no direction is held.
  [[nodiscard]] console::Nanos nextRepeat() const;

 private:
  enum class Direction : std::uint8_t { none, left, right };
  struct Pad {
    bool dpadLeft = false;
    bool dpadRight = false;
    Direction stick = Direction::none;
    // The direction pressed last among those held: it wins while both are held.
    Direction latest = Direction::none;
    console::Nanos nextRepeat = console::kNever;
  };
  static Direction heldDirection(const Pad& pad);
  static std::vector<PadPress> steer(Pad& pad, Direction pressed, console::Nanos now);

  std::map<int, Pad> pads_;
};

}  // namespace krv::host
