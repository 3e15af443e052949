/*
 * Turns controller events into key presses, keeping one record per controller id. button() and
 * stick() change that record and let steer() compare the held direction before and after; a change
 * to left or right types one press and sets the first repeat time. repeat() types further presses
 * once the time nextRepeat() reports has come, so all calls must take `now` from one clock.
 */
#include "events/gamepad.h"

#include <algorithm>
#include <array>

namespace krv::host {

using console::Nanos;

PadPress padButtonKey(PadButton button) {
  switch (button) {
    case PadButton::south:
      return "k";
    case PadButton::east:
      return "\x1b";
    case PadButton::west:
      return "i";
    case PadButton::north:
      return "d";
    case PadButton::back:
      return "s";
    case PadButton::start:
      return "j";
    case PadButton::leftShoulder:
      return "f";
    case PadButton::rightShoulder:
      return "n";
    case PadButton::dpadLeft:
      return "a";
    case PadButton::dpadRight:
      return "s";
    case PadButton::guide:
    case PadButton::leftStick:
    case PadButton::rightStick:
    case PadButton::dpadUp:
    case PadButton::dpadDown:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<PadButton> browserPadButton(int index) {
  // The standard layout: face buttons, shoulders, triggers, back and start, the stick clicks,
  // the d-pad, then the guide button.
  static constexpr std::array<std::optional<PadButton>, 17> kLayout = {
      PadButton::south,
      PadButton::east,
      PadButton::west,
      PadButton::north,
      PadButton::leftShoulder,
      PadButton::rightShoulder,
      std::nullopt,
      std::nullopt,
      PadButton::back,
      PadButton::start,
      PadButton::leftStick,
      PadButton::rightStick,
      PadButton::dpadUp,
      PadButton::dpadDown,
      PadButton::dpadLeft,
      PadButton::dpadRight,
      PadButton::guide,
  };
  if (index < 0 || index >= static_cast<int>(kLayout.size())) return std::nullopt;
  return kLayout[static_cast<std::size_t>(index)];
}

Gamepads::Direction Gamepads::heldDirection(const Pad& pad) {
  const bool left = pad.dpadLeft || pad.stick == Direction::left;
  const bool right = pad.dpadRight || pad.stick == Direction::right;
  if (left && right) return pad.latest;
  if (left) return Direction::left;
  if (right) return Direction::right;
  return Direction::none;
}

// `before` must be read before the caller changes the pad, since only a difference types anything.
// Letting go can be such a difference: with left held and then right, releasing right types left
// at once and starts a new delay.
std::vector<PadPress> Gamepads::steer(Pad& pad, Direction before, Nanos now) {
  const Direction after = heldDirection(pad);
  if (after == before) return {};
  if (after == Direction::none) {
    pad.nextRepeat = console::kNever;
    return {};
  }
  pad.nextRepeat = now + kRepeatDelay;
  return {padButtonKey(after == Direction::left ? PadButton::dpadLeft : PadButton::dpadRight)};
}

std::vector<PadPress> Gamepads::button(int pad, PadButton button, bool down, Nanos now) {
  Pad& state = pads_[pad];
  if (button == PadButton::dpadLeft || button == PadButton::dpadRight) {
    const Direction before = heldDirection(state);
    const Direction mine = button == PadButton::dpadLeft ? Direction::left : Direction::right;
    (mine == Direction::left ? state.dpadLeft : state.dpadRight) = down;
    if (down) state.latest = mine;
    return steer(state, before, now);
  }
  // These buttons type once on going down and never repeat, so their release changes nothing.
  if (!down) return {};
  return {padButtonKey(button)};
}

std::vector<PadPress> Gamepads::stick(int pad, float x, Nanos now) {
  Pad& state = pads_[pad];
  const Direction before = heldDirection(state);
  // Between the two thresholds the former state stands: after 0.6 the stick still counts as right
  // at 0.4, while from rest 0.4 pushes nothing.
  Direction pushed = state.stick;
  if (x <= -kStickPushed) {
    pushed = Direction::left;
  } else if (x >= kStickPushed) {
    pushed = Direction::right;
  } else if (x > -kStickReleased && x < kStickReleased) {
    pushed = Direction::none;
  }
  if (pushed == state.stick) return {};
  state.stick = pushed;
  if (pushed != Direction::none) state.latest = pushed;
  return steer(state, before, now);
}

// Erasing the record drops its repeat time too; a later event with the same id starts with nothing
// held.
void Gamepads::removed(int pad) {
  pads_.erase(pad);
}

std::vector<PadPress> Gamepads::repeat(Nanos now, bool keysWaiting) {
  std::vector<PadPress> presses;
  for (auto& [id, pad] : pads_) {
    // A pad with no direction held has kNever and is skipped. A late call types one press per pad
    // however many intervals have passed, as the next is counted from `now`.
    if (pad.nextRepeat > now) continue;
    // Keys still waiting: look again an interval later rather than at once, so a host that
    // sleeps until nextRepeat() never wakes in a loop.
    pad.nextRepeat = now + kRepeatInterval;
    if (keysWaiting) continue;
    // A repeat time is set only while a direction is held, so what is not left here is right.
    const Direction held = heldDirection(pad);
    presses.push_back(
        padButtonKey(held == Direction::left ? PadButton::dpadLeft : PadButton::dpadRight));
  }
  return presses;
}

Nanos Gamepads::nextRepeat() const {
  Nanos next = console::kNever;
  for (const auto& [id, pad] : pads_) next = std::min(next, pad.nextRepeat);
  return next;
}

}  // namespace krv::host
