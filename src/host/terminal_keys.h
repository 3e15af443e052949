#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krv::host {

// One read from the terminal: a character (a Unicode code point) or an ncurses key code.
struct TerminalInput {
  enum class Kind { character, keyCode };
  Kind kind = Kind::character;
  std::int32_t code = 0;
};

// What a read means to the game.
struct KeyAction {
  enum class Kind {
    key,              // `text` goes into the type-ahead buffer
    pressWithoutKey,  // a press the PC has no key text for: it still ends a pause
    interrupt,        // Ctrl-C: the program ends
  };
  Kind kind = Kind::key;
  std::string text;
  bool operator==(const KeyAction&) const = default;
};

// The PC's text for a single read: one character, or code 0 and the scan code.
[[nodiscard]] KeyAction decodeCharacter(char32_t c);
[[nodiscard]] KeyAction decodeKeyCode(int ncursesKey);

// Turns a run of reads into key actions. A terminal sends Alt+letter as Escape followed at
// once by the letter, so an Escape is held back until the next read, or until flush() says
// that nothing more is waiting. Escape followed by anything but a letter is the Escape key
// and then that read. A control sequence the terminal description does not know (Escape,
// "[" or "O", and the rest in the same burst) is one press without a key text: never an
// Escape that would end play, and never stray letters.
//
// Mouse reports, which a program before this one may have left switched on, are no key
// presses at all and are dropped whole: X10 (Escape "[M" and three bytes, whatever they
// are), SGR (Escape "[<" parameters and "M" or "m") and urxvt (Escape "[" parameters "M").
class KeyDecoder {
 public:
  void feed(TerminalInput input, std::vector<KeyAction>& out);
  void flush(std::vector<KeyAction>& out);

 private:
  enum class State { idle, escape, csiStart, csi, sgrMouse, x10Mouse, ss3 };
  State state_ = State::idle;
  int x10Left_ = 0;  // bytes of an X10 mouse report still to come
};

}  // namespace krv::host
