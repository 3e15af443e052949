#include "browser_keys.h"

#include <SDL_keycode.h>

#include <utility>

#include "console/cp437.h"
#include "events/window_keys.h"

namespace krv::web {

namespace {

struct Named {
  std::string_view key;
  SDL_Keycode sym;
};

// The browser's names of the keys that type no character.
constexpr Named kNamedKeys[] = {
    {"Escape", SDLK_ESCAPE},
    {"Enter", SDLK_RETURN},
    {"Backspace", SDLK_BACKSPACE},
    {"Tab", SDLK_TAB},
    {"ArrowUp", SDLK_UP},
    {"ArrowDown", SDLK_DOWN},
    {"ArrowLeft", SDLK_LEFT},
    {"ArrowRight", SDLK_RIGHT},
    {"Home", SDLK_HOME},
    {"End", SDLK_END},
    {"PageUp", SDLK_PAGEUP},
    {"PageDown", SDLK_PAGEDOWN},
    {"Insert", SDLK_INSERT},
    {"Delete", SDLK_DELETE},
    {"F1", SDLK_F1},
    {"F2", SDLK_F2},
    {"F3", SDLK_F3},
    {"F4", SDLK_F4},
    {"F5", SDLK_F5},
    {"F6", SDLK_F6},
    {"F7", SDLK_F7},
    {"F8", SDLK_F8},
    {"F9", SDLK_F9},
    {"F10", SDLK_F10},
    {"F11", SDLK_F11},
    {"F12", SDLK_F12},
    {"Shift", SDLK_LSHIFT},
    {"Control", SDLK_LCTRL},
    {"Alt", SDLK_LALT},
    {"AltGraph", SDLK_RALT},
    {"Meta", SDLK_LGUI},
    {"OS", SDLK_LGUI},
    {"CapsLock", SDLK_CAPSLOCK},
    {"NumLock", SDLK_NUMLOCKCLEAR},
    {"ScrollLock", SDLK_SCROLLLOCK},
};

// The keypad's keys by their place, for what the browser names by meaning: with Num Lock
// off, keypad 5 is "Clear" and keypad 8 is "ArrowUp".
constexpr Named kKeypad[] = {
    {"Numpad0", SDLK_KP_0},
    {"Numpad1", SDLK_KP_1},
    {"Numpad2", SDLK_KP_2},
    {"Numpad3", SDLK_KP_3},
    {"Numpad4", SDLK_KP_4},
    {"Numpad5", SDLK_KP_5},
    {"Numpad6", SDLK_KP_6},
    {"Numpad7", SDLK_KP_7},
    {"Numpad8", SDLK_KP_8},
    {"Numpad9", SDLK_KP_9},
    {"NumpadDecimal", SDLK_KP_PERIOD},
    {"NumpadEnter", SDLK_KP_ENTER},
};

// The key code SDL would report: a character key by its unshifted character (letters and
// digits by their place, so Ctrl and Alt combinations read the same on any layout), any
// other by its name.
SDL_Keycode symbolOf(const BrowserKey& k, std::optional<char32_t> character) {
  for (const Named& n : kKeypad) {
    if (k.code == n.key) return n.sym;
  }
  if (k.code.size() == 4 && k.code.rfind("Key", 0) == 0 && k.code[3] >= 'A' && k.code[3] <= 'Z') {
    return SDLK_a + (k.code[3] - 'A');
  }
  if (k.code.size() == 6 && k.code.rfind("Digit", 0) == 0) return SDLK_0 + (k.code[5] - '0');
  if (character) {
    const char32_t c = *character;
    return c >= U'A' && c <= U'Z' ? static_cast<SDL_Keycode>(c - U'A' + U'a')
                                  : static_cast<SDL_Keycode>(c);
  }
  for (const Named& n : kNamedKeys) {
    if (k.key == n.key) return n.sym;
  }
  return SDLK_UNKNOWN;
}

}  // namespace

std::vector<std::optional<std::string>> browserKeyPresses(const BrowserKey& k) {
  // A key that types one character names it in `key`; named keys have longer names.
  std::optional<char32_t> character;
  std::size_t at = 0;
  if (auto c = console::decodeUtf8(k.key, at); c && at == k.key.size()) character = c;

  Uint16 modifiers = 0;
  if (k.shift) modifiers |= KMOD_LSHIFT;
  if (k.ctrl) modifiers |= KMOD_LCTRL;
  if (k.alt) modifiers |= KMOD_LALT;
  if (k.numLock) modifiers |= KMOD_NUM;
  const host::KeyDown meaning = host::keyDownMeaning(symbolOf(k, character), modifiers);
  switch (meaning.kind) {
    case host::KeyDown::Kind::toggleFullscreen:
    case host::KeyDown::Kind::screenshot:
      return {};
    case host::KeyDown::Kind::key:
      return {meaning.key};
    case host::KeyDown::Kind::withoutKey:
      return {std::nullopt};
    case host::KeyDown::Kind::typed:
      break;
  }
  if (!character) return {std::nullopt};
  return host::typedPresses(k.key);
}

}  // namespace krv::web
