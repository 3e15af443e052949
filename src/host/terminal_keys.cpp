#include "host/terminal_keys.h"

#define NCURSES_NOMACROS
#include <curses.h>

#include <optional>

#include "console/cp437.h"
#include "host/scan_codes.h"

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

std::optional<std::size_t> letterIndex(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - U'a';
  if (c >= U'A' && c <= U'Z') return c - U'A';
  return std::nullopt;
}

KeyAction alt(std::size_t letter) {
  return extended(kLetterScanCodes[letter]);
}

const std::size_t kLetterO = U'o' - U'a';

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
  const auto c = static_cast<char32_t>(input.code);
  switch (state_) {
    case State::idle:
      break;
    case State::escape:
      state_ = State::idle;
      if (character && c == U'[') {
        state_ = State::csiStart;
        return;
      }
      if (character && c == U'O') {
        state_ = State::ss3;
        return;
      }
      if (character) {
        if (auto letter = letterIndex(c)) {
          out.push_back(alt(*letter));
          return;
        }
      }
      out.push_back(key(kEscape));
      break;
    case State::csiStart:
      if (character && c == U'M') {
        state_ = State::x10Mouse;
        x10Left_ = 3;
        return;
      }
      if (character && c == U'<') {
        state_ = State::sgrMouse;
        return;
      }
      state_ = State::csi;
      [[fallthrough]];
    case State::csi:
      // A final "M" after parameters is only ever a urxvt mouse report.
      if (character && c == U'M') {
        state_ = State::idle;
        return;
      }
      // Parameters and intermediates run from 0x20 to 0x3F; a final byte ends the sequence.
      if (character && c >= 0x20 && c <= 0x3F) return;
      state_ = State::idle;
      out.push_back(noKey());
      if (character && c >= 0x40 && c <= 0x7E) return;
      break;
    case State::sgrMouse:
      if (character && c >= 0x20 && c <= 0x3F) return;
      state_ = State::idle;
      if (character && (c == U'M' || c == U'm')) return;
      // Not a report after all: whatever it was, it was no key of the game's.
      out.push_back(noKey());
      break;
    case State::x10Mouse:
      // Button and position come as raw bytes from 32 up (code points in the UTF-8 form).
      if (--x10Left_ > 0) return;
      state_ = State::idle;
      return;
    case State::ss3:
      state_ = State::idle;
      if (character && c >= 0x40 && c <= 0x7E) {
        out.push_back(noKey());
        return;
      }
      out.push_back(alt(kLetterO));
      break;
  }
  if (character && c == static_cast<char32_t>(kEscape)) {
    state_ = State::escape;
    return;
  }
  out.push_back(character ? decodeCharacter(c) : decodeKeyCode(input.code));
}

void KeyDecoder::flush(std::vector<KeyAction>& out) {
  switch (state_) {
    case State::idle:
      return;
    case State::escape:
      out.push_back(key(kEscape));
      break;
    case State::csiStart:
    case State::csi:
    case State::sgrMouse:
      out.push_back(noKey());
      break;
    // A report cut short is still no key.
    case State::x10Mouse:
      break;
    // Escape and "O" alone: Alt with the O key.
    case State::ss3:
      out.push_back(alt(kLetterO));
      break;
  }
  state_ = State::idle;
}

}  // namespace krv::host
