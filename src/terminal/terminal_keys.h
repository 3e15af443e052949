#pragma once

#include <array>
#include <cstddef>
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
// U+FFFD, one each. At most kLongestHeld bytes are ever held: a control sequence that runs
// on beyond them goes out as its characters, for KeyDecoder to read on, so the work stays
// in proportion to the input whatever the terminal sends.
class KeyParser {
 public:
  static constexpr std::size_t kLongestHeld = 64;
  explicit KeyParser(std::vector<KeySequence> sequences = {});
  void feed(std::string_view bytes, std::vector<TerminalInput>& out);
  [[nodiscard]] bool waiting() const { return start_ < pending_.size(); }
  void expire(std::vector<TerminalInput>& out);

 private:
  void take(bool final, std::vector<TerminalInput>& out);
  std::vector<KeySequence> sequences_;
  std::array<bool, 256> starts_{};  // the first bytes of the sequences
  std::string pending_;
  std::size_t start_ = 0;  // what of pending_ is still held
};

// What a read means to the game.
struct KeyAction {
  enum class Kind {
    key,              // `text` goes into the type-ahead buffer
    pressWithoutKey,  // a press the PC has no key text for: it still ends a pause
    interrupt,        // Ctrl-C: the program ends
    cursorReport,     // the terminal tells where its cursor is: line `first`, column `second`
    modeReport,       // the terminal tells whether its mode `first` is set (`second` 1 or 3)
  };
  Kind kind = Kind::key;
  std::string text;
  int first = 0;
  int second = 0;
  bool operator==(const KeyAction&) const = default;
};

// The PC's text for a single read: one character, or code 0 and the scan code. A character
// the PC's code page lacks (the euro sign, a byte that is no UTF-8) is still a key typed: it
// reads as kUnshownCharacter.
[[nodiscard]] KeyAction decodeCharacter(char32_t c);
[[nodiscard]] KeyAction decodeKeyCode(TerminalKey key);

// Turns a run of reads into key actions, knowing the shapes of everything a terminal sends:
//
// - Alt with a key comes as Escape and then the key, in the same burst, so an Escape is held
//   back until the next read or until flush() says that nothing more is waiting. Alt with
//   anything is the PC's code 0 and scan code for it, or a press without a key where the PC
//   had none; never Escape and never the key alone.
// - Control sequences (Escape "[", parameters, intermediates and a final byte) and SS3
//   (Escape "O", parameters and a final byte) are read whole. The keys with modifiers in
//   them (xterm's, CSI u, modifyOtherKeys) give the PC's codes for those combinations; a
//   key sequence nobody knows is one press without a key text.
// - Replies to someone's question (focus in and out, device attributes, cursor and mode
//   reports, window reports) and mouse reports (X10, SGR, urxvt), which a program before
//   this one may have switched on, are no presses at all; the cursor and mode reports come
//   out for the host, which asks for them.
// - Strings (OSC, DCS, APC, PM, SOS) are dropped whole up to their BEL or String Terminator,
//   across any number of reads, but never for longer than kLongestString bytes; an Escape
//   alone at the end of a burst inside one ends it and is the Escape key.
class KeyDecoder {
 public:
  static constexpr int kLongestString = 65536;
  void feed(TerminalInput input, std::vector<KeyAction>& out);
  // Nothing more is waiting: a sequence cut short is given up on (a string only holds on).
  void flush(std::vector<KeyAction>& out);

 private:
  enum class State {
    idle,
    escape,
    csi,
    ss3,
    x10Mouse,
    stringStart,
    string,
    stringEscape,
  };
  void begin(TerminalInput input, std::vector<KeyAction>& out);
  void afterEscape(TerminalInput input, std::vector<KeyAction>& out);
  void finishCsi(char32_t final, std::vector<KeyAction>& out);
  void finishSs3(char32_t final, std::vector<KeyAction>& out);
  void startSequence(State state);

  State state_ = State::idle;
  bool alt_ = false;     // an Escape came before this sequence's own
  char32_t opener_ = 0;  // the byte after Escape that opened a string
  int left_ = 0;         // bytes of an X10 mouse report still to come, or of a string allowed
  char32_t marker_ = 0;  // a control sequence's private marker ("?", ">", "<", "=")
  bool intermediate_ = false;
  bool bare_ = true;  // no parameter byte yet
  static constexpr int kFields = 4;
  std::array<int, kFields> fields_{};  // the first number of each parameter field
  int fieldCount_ = 0;
  int eventType_ = 0;  // the second sub-parameter of the modifiers field (CSI u)
  int subField_ = 0;   // which sub-parameter of the field the digits go to
  // Bytes of the control sequence so far, up to kOverlong: one that long is no key's, and
  // is read on to its end across reads, however long it runs.
  static constexpr int kOverlong = 32;
  int length_ = 0;
};

}  // namespace krv::host
