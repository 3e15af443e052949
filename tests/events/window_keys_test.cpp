/*
 * Checks the two steps that turn window keyboard events into what the game reads. keyDownMeaning
 * sorts a key press with its modifiers into a kind, with text for keys that have their own code,
 * and typedPresses turns UTF-8 text into single CP437 bytes. A key reported as typed has no text
 * at key-down, because its character comes with the text event; giving it in both places would
 * enter it twice. Both tests run through tables.
 */
#include "events/window_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace krv::host {
namespace {

using Kind = KeyDown::Kind;

// Builds two bytes, a zero and then the code. The braces matter: built from a C string, the text
// would end at the zero and be empty. Codes above 127, such as 129 for Alt+0, are kept as one
// byte, 0x81.
std::string scan(int code) {
  return std::string{'\0', static_cast<char>(code)};
}
std::string chr(int code) {
  return std::string(1, static_cast<char>(code));
}

// One row of the key table; what is only the label shown when the row fails.
struct KeyCase {
  const char* what;
  SDL_Keycode key;
  Uint16 modifiers;
  KeyDown meaning;
};

// Expected results that carry no text; only the kind tells them apart.
const KeyDown kTyped{Kind::typed, {}};
const KeyDown kWithoutKey{Kind::withoutKey, {}};
const KeyDown kFullscreen{Kind::toggleFullscreen, {}};
const KeyDown kScreenshot{Kind::screenshot, {}};
// The expected result for a key that enters text of its own, made with chr or scan.
KeyDown key(std::string text) {
  return {Kind::key, std::move(text)};
}

// The modifiers decide which rule applies. Ctrl with a letter gives its place in the alphabet, so
// Ctrl+c is 3 and Ctrl+z is 26, whatever Shift or Caps Lock say. Alt with a letter gives a zero
// and a scan code, but Ctrl and Alt together count as AltGr and leave the letter to the text
// event. Num Lock makes keypad 8 a typed digit; without it the key is the up arrow, scan code 72.
// F12 takes a screenshot even with Ctrl and Alt held.
TEST(WindowKeysTest, KeyDownMeansWhatThePcReads) {
  const KeyCase cases[] = {
      // Characters come from the text event, as the layout, Shift and Caps Lock make them.
      {"a", SDLK_a, KMOD_NONE, kTyped},
      {"Shift+a", SDLK_a, KMOD_LSHIFT, kTyped},
      {"Caps Lock a", SDLK_a, KMOD_CAPS, kTyped},
      {"space", SDLK_SPACE, KMOD_NONE, kTyped},
      {"AltGr (Ctrl+Alt)+q", SDLK_q, KMOD_LCTRL | KMOD_RALT, kTyped},
      {"keypad 8, Num Lock on", SDLK_KP_8, KMOD_NUM, kTyped},
      {"keypad minus", SDLK_KP_MINUS, KMOD_NONE, kTyped},
      // Keys with a character code of their own.
      {"Escape", SDLK_ESCAPE, KMOD_NONE, key(chr(27))},
      {"Enter", SDLK_RETURN, KMOD_NONE, key(chr(13))},
      {"Enter with Num Lock on", SDLK_RETURN, KMOD_NUM, key(chr(13))},
      {"keypad Enter", SDLK_KP_ENTER, KMOD_NONE, key(chr(13))},
      {"Backspace", SDLK_BACKSPACE, KMOD_NONE, key(chr(8))},
      {"Tab", SDLK_TAB, KMOD_NONE, key(chr(9))},
      {"Shift+Tab", SDLK_TAB, KMOD_RSHIFT, key(scan(15))},
      {"Ctrl+a", SDLK_a, KMOD_LCTRL, key(chr(1))},
      {"Ctrl+z", SDLK_z, KMOD_RCTRL, key(chr(26))},
      {"Ctrl+Shift+c", SDLK_c, KMOD_LCTRL | KMOD_LSHIFT, key(chr(3))},
      {"Ctrl+a with Caps Lock", SDLK_a, KMOD_LCTRL | KMOD_CAPS, key(chr(1))},
      // Keys without a character: code 0 and the scan code.
      {"up", SDLK_UP, KMOD_NONE, key(scan(72))},
      {"down", SDLK_DOWN, KMOD_NONE, key(scan(80))},
      {"left", SDLK_LEFT, KMOD_NONE, key(scan(75))},
      {"right", SDLK_RIGHT, KMOD_NUM, key(scan(77))},
      {"F1", SDLK_F1, KMOD_NONE, key(scan(59))},
      {"F10", SDLK_F10, KMOD_NONE, key(scan(68))},
      {"Insert", SDLK_INSERT, KMOD_NONE, key(scan(82))},
      {"Delete", SDLK_DELETE, KMOD_NONE, key(scan(83))},
      {"Home", SDLK_HOME, KMOD_NONE, key(scan(71))},
      {"End", SDLK_END, KMOD_NONE, key(scan(79))},
      {"Page Up", SDLK_PAGEUP, KMOD_NONE, key(scan(73))},
      {"Page Down", SDLK_PAGEDOWN, KMOD_NONE, key(scan(81))},
      {"keypad 8, Num Lock off", SDLK_KP_8, KMOD_NONE, key(scan(72))},
      {"keypad 0, Num Lock off", SDLK_KP_0, KMOD_NONE, key(scan(82))},
      {"keypad 5, Num Lock off", SDLK_KP_5, KMOD_NONE, key(scan(76))},
      {"Alt+q", SDLK_q, KMOD_LALT, key(scan(16))},
      {"Alt+a", SDLK_a, KMOD_LALT, key(scan(30))},
      {"Alt+z", SDLK_z, KMOD_RALT, key(scan(44))},
      {"Alt+m", SDLK_m, KMOD_LALT, key(scan(50))},
      {"Alt+Shift+k", SDLK_k, KMOD_LALT | KMOD_LSHIFT, key(scan(37))},
      {"Alt+1", SDLK_1, KMOD_LALT, key(scan(120))},
      {"Alt+0", SDLK_0, KMOD_LALT, key(scan(129))},
      // Presses that end a pause but put nothing in the buffer.
      {"left Shift", SDLK_LSHIFT, KMOD_LSHIFT, kWithoutKey},
      {"right Shift", SDLK_RSHIFT, KMOD_NONE, kWithoutKey},
      {"left Ctrl", SDLK_LCTRL, KMOD_NONE, kWithoutKey},
      {"right Ctrl", SDLK_RCTRL, KMOD_NONE, kWithoutKey},
      {"left Alt", SDLK_LALT, KMOD_NONE, kWithoutKey},
      {"right Alt", SDLK_RALT, KMOD_NONE, kWithoutKey},
      {"AltGr", SDLK_MODE, KMOD_NONE, kWithoutKey},
      {"Caps Lock", SDLK_CAPSLOCK, KMOD_NONE, kWithoutKey},
      {"Num Lock", SDLK_NUMLOCKCLEAR, KMOD_NUM, kWithoutKey},
      {"Scroll Lock", SDLK_SCROLLLOCK, KMOD_NONE, kWithoutKey},
      {"Print Screen", SDLK_PRINTSCREEN, KMOD_NONE, kWithoutKey},
      // The window's own keys.
      {"F11", SDLK_F11, KMOD_NONE, kFullscreen},
      {"Alt+Enter", SDLK_RETURN, KMOD_LALT, kFullscreen},
      {"Alt+keypad Enter", SDLK_KP_ENTER, KMOD_RALT, kFullscreen},
      {"F12", SDLK_F12, KMOD_NONE, kScreenshot},
      {"Shift+F12", SDLK_F12, KMOD_LSHIFT, kScreenshot},
      {"Ctrl+Alt+F12", SDLK_F12, KMOD_LCTRL | KMOD_LALT, kScreenshot},
  };
  // A mismatch does not stop the loop, so one run reports every wrong row.
  for (const KeyCase& c : cases) {
    EXPECT_EQ(keyDownMeaning(c.key, c.modifiers), c.meaning) << c.what;
  }
}

struct TextCase {
  const char* utf8;
  // One element per press, in the order typed. An element without a value is a press that brings
  // no character, which differs from an empty list, where nothing was pressed.
  std::vector<std::optional<std::string>> presses;
};

// Presses are counted in characters, not bytes: the two bytes C3 A1 become the single byte A0, and
// the three bytes of the euro sign become one question mark. A lone C3, whose second byte is
// missing, also gives one question mark and must not read past the end of the text.
TEST(WindowKeysTest, TypedTextBecomesCp437Bytes) {
  const TextCase cases[] = {
      {"a", {"a"}},
      {"A", {"A"}},
      {" ", {" "}},
      {"~", {"~"}},
      {"\xC3\xA1", {"\xA0"}},   // á
      {"\xC3\xB1", {"\xA4"}},   // ñ
      {"\xC2\xBF", {"\xA8"}},   // ¿
      {"\xC2\xA0", {"\xFF"}},   // no-break space
      {"\xE2\x82\xAC", {"?"}},  // €: no such character, but still a key typed
      {"ab", {"a", "b"}},
      {"\xC3", {"?"}},           // cut short
      {"\x7F", {std::nullopt}},  // Delete comes as its own key
      {"", {}},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(typedPresses(c.utf8), c.presses) << c.utf8;
  }
}

}  // namespace
}  // namespace krv::host
