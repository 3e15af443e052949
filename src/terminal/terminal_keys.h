#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace krv::host {

// The keys a terminal sends a sequence of its own for. The function keys run on from f1:
// functionKey(n) is Fn.
enum class TerminalKey : std::int32_t {
  up = 1,
  down,
  left,
  right,
  home,
  end,
  pageUp,
  pageDown,
  insert,
  deleteKey,
  keypadUpperLeft,
  keypadUpperRight,
  keypadLowerLeft,
  keypadLowerRight,
  backTab,
  backspace,
  enter,
  f1 = 0x100,
};

[[nodiscard]] constexpr TerminalKey functionKey(int n) {
  return static_cast<TerminalKey>(static_cast<std::int32_t>(TerminalKey::f1) + n - 1);
}

// One read from the terminal: a character (a Unicode code point) or a key's sequence.
struct TerminalInput {
  enum class Kind { character, keyCode };
  Kind kind = Kind::character;
  std::int32_t code = 0;
  bool operator==(const TerminalInput&) const = default;
};

struct KeySequence {
  std::string bytes;
  TerminalKey key;
  bool operator==(const KeySequence&) const = default;
};

// The sequences of the keys the game can be given: the terminal description's own
// (`describe` gives a terminfo string capability by name, empty where there is none), and
// then what the common terminals send, where the description leaves the sequence free: TERM
// often names another terminal than the one in use (xterm inside tmux, for one), and an
// unknown sequence must not read as Escape and stray letters. Mouse reports are left out, so
// that KeyDecoder sees them whole.
[[nodiscard]] std::vector<KeySequence> keySequences(
    const std::function<std::string(const char*)>& describe);

// Turns the bytes the terminal sends into reads: UTF-8 into characters, and each key's
// sequence into its key. Bytes that could still become a sequence or a character are held
// back (waiting() is then true) until more come, or until expire() says that none will come
// in time; then they go out as the characters they are. Bytes that are no UTF-8 read as
// U+FFFD, one each.
class KeyParser {
 public:
  explicit KeyParser(std::vector<KeySequence> sequences = {});
  void feed(std::string_view bytes, std::vector<TerminalInput>& out);
  [[nodiscard]] bool waiting() const { return !pending_.empty(); }
  void expire(std::vector<TerminalInput>& out);

 private:
  void take(bool final, std::vector<TerminalInput>& out);
  std::vector<KeySequence> sequences_;
  std::string pending_;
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
[[nodiscard]] KeyAction decodeKeyCode(TerminalKey key);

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
