#include "host/terminal_keys.h"

#define NCURSES_NOMACROS
#include <curses.h>

#include <array>
#include <optional>

#include "console/cp437.h"

namespace krv::host {

namespace {

constexpr char kEscape = 27;

KeyAction key(char c) {
  return {KeyAction::Kind::key, std::string(1, c)};
}

KeyAction extended(int scanCode) {
  return {KeyAction::Kind::key, std::string{'\0', static_cast<char>(scanCode)}};
}

KeyAction noKey() {
  return {KeyAction::Kind::pressWithoutKey, {}};
}

// The scan codes of the letter keys, a to z, on the PC keyboard.
constexpr std::array<int, 26> kLetterScanCodes = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // a to m
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // n to z
};

std::optional<int> letterIndex(char32_t c) {
  if (c >= U'a' && c <= U'z') return static_cast<int>(c - U'a');
  if (c >= U'A' && c <= U'Z') return static_cast<int>(c - U'A');
  return std::nullopt;
}

}  // namespace

KeyAction decodeCharacter(char32_t c) {
  if (c == 3) return {KeyAction::Kind::interrupt, {}};
  // Ctrl-@ and Ctrl-Space: the PC gives the scan code of the 2 key.
  if (c == 0) return extended(3);
  // Terminals send DEL for the Backspace key.
  if (c == 127) return key(8);
  if (c < 0x80) return key(static_cast<char>(c));
  const int code = console::unicodeToCp437(c);
  if (code < 0) return noKey();
  return key(static_cast<char>(code));
}

KeyAction decodeKeyCode(int ncursesKey) {
  if (ncursesKey >= KEY_F(1) && ncursesKey <= KEY_F(10)) {
    return extended(59 + (ncursesKey - KEY_F(1)));
  }
  switch (ncursesKey) {
    case KEY_UP:
      return extended(72);
    case KEY_DOWN:
      return extended(80);
    case KEY_LEFT:
      return extended(75);
    case KEY_RIGHT:
      return extended(77);
    case KEY_HOME:
    case KEY_A1:
      return extended(71);
    case KEY_END:
    case KEY_C1:
      return extended(79);
    case KEY_PPAGE:
    case KEY_A3:
      return extended(73);
    case KEY_NPAGE:
    case KEY_C3:
      return extended(81);
    case KEY_IC:
      return extended(82);
    case KEY_DC:
      return extended(83);
    case KEY_F(11):
      return extended(133);
    case KEY_F(12):
      return extended(134);
    case KEY_BTAB:
      return extended(15);
    case KEY_BACKSPACE:
      return key(8);
    case KEY_ENTER:
      return key(13);
    default:
      return noKey();
  }
}

void KeyDecoder::feed(TerminalInput input, std::vector<KeyAction>& out) {
  const bool character = input.kind == TerminalInput::Kind::character;
  if (escapePending_) {
    escapePending_ = false;
    if (character) {
      if (auto letter = letterIndex(static_cast<char32_t>(input.code))) {
        out.push_back(extended(kLetterScanCodes[static_cast<std::size_t>(*letter)]));
        return;
      }
    }
    out.push_back(key(kEscape));
  }
  if (character && input.code == kEscape) {
    escapePending_ = true;
    return;
  }
  out.push_back(character ? decodeCharacter(static_cast<char32_t>(input.code))
                          : decodeKeyCode(input.code));
}

void KeyDecoder::flush(std::vector<KeyAction>& out) {
  if (!escapePending_) return;
  escapePending_ = false;
  out.push_back(key(kEscape));
}

}  // namespace krv::host
