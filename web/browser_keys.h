#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krv::web {

// A browser's keydown, as the page hands it over.
struct BrowserKey {
  std::string key;   // KeyboardEvent.key: "a", "ñ", "Escape", "ArrowUp", "Shift", ...
  std::string code;  // KeyboardEvent.code: "KeyA", "Numpad8", "NumpadEnter", ...
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool numLock = false;
};

// What the key means to the game, read through the window's PC key table: no presses (the
// full-screen keys, which the page handles itself), one press without a key (a modifier
// alone), or the key texts it types.
[[nodiscard]] std::vector<std::optional<std::string>> browserKeyPresses(const BrowserKey& key);

}  // namespace krv::web
