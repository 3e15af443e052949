#include "events/window_keys.h"

#include "console/cp437.h"
#include "platform/scan_codes.h"

namespace krv::host {

namespace {

KeyDown key(std::string text) {
  return {KeyDown::Kind::key, std::move(text)};
}

KeyDown scanCode(int code) {
  return key(std::string{'\0', static_cast<char>(code)});
}

KeyDown control(int code) {
  return key(std::string(1, static_cast<char>(code)));
}

// Keys that type no character and have a scan code of their own. The keypad's keys count
// here only with Num Lock off; with it on they type digits.
std::optional<int> ownScanCode(SDL_Keycode key, bool numLock) {
  const CursorBlockScanCodes& block = kCursorBlock;
  switch (key) {
    case SDLK_UP:
      return block.up.plain;
    case SDLK_DOWN:
      return block.down.plain;
    case SDLK_LEFT:
      return block.left.plain;
    case SDLK_RIGHT:
      return block.right.plain;
    case SDLK_HOME:
      return block.home.plain;
    case SDLK_END:
      return block.end.plain;
    case SDLK_PAGEUP:
      return block.pageUp.plain;
    case SDLK_PAGEDOWN:
      return block.pageDown.plain;
    case SDLK_INSERT:
      return block.insert.plain;
    case SDLK_DELETE:
      return block.del.plain;
    default:
      break;
  }
  if (key >= SDLK_F1 && key <= SDLK_F10) {
    return kFunctionKeyScanCodes[static_cast<std::size_t>(key - SDLK_F1)].plain;
  }
  if (numLock) return std::nullopt;
  switch (key) {
    // With Num Lock off the keypad is the cursor block, and its 5 has a scan code too.
    case SDLK_KP_8:
      return block.up.plain;
    case SDLK_KP_2:
      return block.down.plain;
    case SDLK_KP_4:
      return block.left.plain;
    case SDLK_KP_6:
      return block.right.plain;
    case SDLK_KP_5:
      return kKeypadCentreScanCode;
    case SDLK_KP_7:
      return block.home.plain;
    case SDLK_KP_1:
      return block.end.plain;
    case SDLK_KP_9:
      return block.pageUp.plain;
    case SDLK_KP_3:
      return block.pageDown.plain;
    case SDLK_KP_0:
      return block.insert.plain;
    case SDLK_KP_PERIOD:
      return block.del.plain;
    default:
      return std::nullopt;
  }
}

// Keypad keys that type a character (with Num Lock on, or always for the operators).
bool typesOnKeypad(SDL_Keycode key) {
  return (key >= SDLK_KP_1 && key <= SDLK_KP_0) || key == SDLK_KP_PERIOD || key == SDLK_KP_DIVIDE ||
         key == SDLK_KP_MULTIPLY || key == SDLK_KP_MINUS || key == SDLK_KP_PLUS;
}

bool isModifierOrLock(SDL_Keycode key) {
  switch (key) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_MODE:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK:
      return true;
    default:
      return false;
  }
}

}  // namespace

KeyDown keyDownMeaning(SDL_Keycode key, Uint16 modifiers) {
  const bool shift = (modifiers & KMOD_SHIFT) != 0;
  const bool ctrl = (modifiers & KMOD_CTRL) != 0;
  const bool alt = (modifiers & KMOD_ALT) != 0;
  const bool numLock = (modifiers & KMOD_NUM) != 0;

  if (key == SDLK_F11 || (alt && (key == SDLK_RETURN || key == SDLK_KP_ENTER))) {
    return {KeyDown::Kind::toggleFullscreen, {}};
  }
  if (key == SDLK_F12) return {KeyDown::Kind::screenshot, {}};
  if (isModifierOrLock(key)) return {KeyDown::Kind::withoutKey, {}};

  switch (key) {
    case SDLK_ESCAPE:
      return control(27);
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return control(ctrl ? 10 : 13);
    case SDLK_BACKSPACE:
      return control(ctrl ? 127 : 8);
    case SDLK_TAB:
      return shift ? scanCode(kTabScanCodes.shift) : control(9);
    default:
      break;
  }
  if (auto code = ownScanCode(key, numLock)) return scanCode(*code);

  // Ctrl and Alt held together are AltGr on some systems, which types characters.
  if (ctrl != alt) {
    const bool letter = key >= SDLK_a && key <= SDLK_z;
    if (ctrl && letter) return control(1 + static_cast<int>(key - SDLK_a));
    if (ctrl && key == SDLK_LEFTBRACKET) return control(27);
    if (ctrl && key == SDLK_BACKSLASH) return control(28);
    if (ctrl && key == SDLK_RIGHTBRACKET) return control(29);
    if (alt && letter) return scanCode(kLetterScanCodes[static_cast<std::size_t>(key - SDLK_a)]);
    if (alt && key >= SDLK_0 && key <= SDLK_9) {
      return scanCode(altDigitScanCode(static_cast<char>('0' + (key - SDLK_0))));
    }
  }

  // A key whose code is a character types it; the text event brings the character as the
  // layout, Shift and Caps Lock make it. Any other key is still a press.
  if (((key & SDLK_SCANCODE_MASK) == 0 && key != SDLK_UNKNOWN) || typesOnKeypad(key)) {
    return {KeyDown::Kind::typed, {}};
  }
  return {KeyDown::Kind::withoutKey, {}};
}

std::vector<std::optional<std::string>> typedPresses(std::string_view utf8) {
  std::vector<std::optional<std::string>> presses;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::optional<char32_t> decoded = console::decodeUtf8(utf8, i);
    if (!decoded) {
      // A stray byte: still a key typed, as a character the code page lacks.
      presses.emplace_back(std::string(1, kUnshownCharacter));
      continue;
    }
    const char32_t c = *decoded;
    // Control characters are keys of their own, delivered by their key-down events.
    if (c < 0x20 || c == 0x7F) {
      presses.emplace_back(std::nullopt);
      continue;
    }
    const int code = console::unicodeToCp437(c);
    presses.emplace_back(std::string(1, code < 0 ? kUnshownCharacter : static_cast<char>(code)));
  }
  return presses;
}

}  // namespace krv::host
