#pragma once

#include <SDL_keycode.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krv::host {

// What a key going down in the window means, before any text it types arrives.
struct KeyDown {
  enum class Kind {
    // A key that types a character: the text event that follows carries it.
    typed,
    // A key text the game reads: Escape, Enter, a control code, or code 0 and a scan code.
    key,
    // A press that produces no key (Shift, Ctrl, Alt, a lock key alone): it still ends a
    // pause.
    withoutKey,
    // Alt+Enter or F11: the window's own key, never seen by the game.
    toggleFullscreen,
    // F12, with any modifiers: a picture of the window, never seen by the game either.
    screenshot,
  };
  Kind kind = Kind::typed;
  std::string key;  // for Kind::key

  bool operator==(const KeyDown&) const = default;
};

// The PC's meaning of a key going down (or repeating), from the SDL key code and the
// modifiers held.
[[nodiscard]] KeyDown keyDownMeaning(SDL_Keycode key, Uint16 modifiers);

// The presses that a text event types: one per character, its CP437 byte as the key text;
// nullopt for a character code page 437 lacks, which still counts as a press.
[[nodiscard]] std::vector<std::optional<std::string>> typedPresses(std::string_view utf8);

}  // namespace krv::host
