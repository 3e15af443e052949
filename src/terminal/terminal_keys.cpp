#include "terminal/terminal_keys.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/cp437.h"
#include "console/utf8.h"
#include "platform/scan_codes.h"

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

KeyAction interrupt() {
  return {KeyAction::Kind::interrupt, {}};
}

std::optional<std::size_t> letterIndex(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - U'a';
  if (c >= U'A' && c <= U'Z') return c - U'A';
  return std::nullopt;
}

// Alt with a character's key: the scan code of the key on a US keyboard, shifted or not.
KeyAction altCharacter(char32_t c) {
  if (auto letter = letterIndex(c)) return extended(kLetterScanCodes[*letter]);
  static constexpr std::u32string_view kDigitRow = U"1234567890";
  static constexpr std::u32string_view kShiftedDigitRow = U"!@#$%^&*()";
  for (const std::u32string_view row : {kDigitRow, kShiftedDigitRow}) {
    if (auto at = row.find(c); at != std::u32string_view::npos) {
      return extended(altDigitScanCode(static_cast<char>(kDigitRow[at])));
    }
  }
  static constexpr std::pair<std::u32string_view, int> kPunctuation[] = {
      {U"-_", 130},  {U"=+", 131},    {U"[{", 26},  {U"]}", 27},  {U";:", 39}, {U"'\"", 40},
      {U"`~", 41},   {U"\\|", 43},    {U",<", 51},  {U".>", 52},  {U"/?", 53}, {U" ", 57},
      {U"\r\n", 28}, {U"\x7F\b", 14}, {U"\t", 165}, {U"\x1B", 1},
  };
  for (const auto& [keys, code] : kPunctuation) {
    if (keys.find(c) != std::u32string_view::npos) return extended(code);
  }
  // Ctrl-C ends the program with Alt or without.
  if (c == 3) return interrupt();
  return noKey();
}

enum Modifier { kShift = 1, kAlt = 2, kCtrl = 4, kOther = 8 };

// The PC's codes of the keys a terminal has a sequence for but the function keys.
struct KeyCodes {
  TerminalKey key;
  ScanCodes codes;
};

// The keypad's keys type a character by its code with Alt, and have none then.
constexpr ScanCodes withoutAlt(ScanCodes codes) {
  codes.alt = 0;
  return codes;
}

constexpr KeyCodes kKeyCodes[] = {
    {TerminalKey::up, kCursorBlock.up},
    {TerminalKey::down, kCursorBlock.down},
    {TerminalKey::left, kCursorBlock.left},
    {TerminalKey::right, kCursorBlock.right},
    {TerminalKey::home, kCursorBlock.home},
    {TerminalKey::end, kCursorBlock.end},
    {TerminalKey::pageUp, kCursorBlock.pageUp},
    {TerminalKey::pageDown, kCursorBlock.pageDown},
    {TerminalKey::insert, kCursorBlock.insert},
    {TerminalKey::deleteKey, kCursorBlock.del},
    {TerminalKey::keypadUpperLeft, withoutAlt(kCursorBlock.home)},
    {TerminalKey::keypadUpperRight, withoutAlt(kCursorBlock.pageUp)},
    {TerminalKey::keypadLowerLeft, withoutAlt(kCursorBlock.end)},
    {TerminalKey::keypadLowerRight, withoutAlt(kCursorBlock.pageDown)},
    // Back-tab is Shift+Tab, whatever else is held.
    {TerminalKey::backTab,
     {kTabScanCodes.shift, kTabScanCodes.shift, kTabScanCodes.ctrl, kTabScanCodes.alt}},
};

// The codes of a key the terminal has a sequence for, or nothing for one the PC has no code
// for at all.
const ScanCodes* scanCodesOf(TerminalKey pressed) {
  const int n = static_cast<int>(pressed) - static_cast<int>(TerminalKey::f1);
  if (n >= 0 && n < static_cast<int>(kFunctionKeyScanCodes.size())) {
    return &kFunctionKeyScanCodes[static_cast<std::size_t>(n)];
  }
  for (const KeyCodes& k : kKeyCodes) {
    if (k.key == pressed) return &k.codes;
  }
  return nullptr;
}

// The key with the modifiers of a terminal's parameter (1 plus the bits of Shift, Alt and
// Ctrl); Alt goes before Ctrl and Ctrl before Shift, as on the PC.
KeyAction modifiedKey(TerminalKey pressed, int modifiers) {
  if ((modifiers & kOther) != 0) return noKey();
  if (modifiers == 0) return decodeKeyCode(pressed);
  if (const ScanCodes* codes = scanCodesOf(pressed)) {
    const int scan = (modifiers & kAlt) != 0    ? codes->alt
                     : (modifiers & kCtrl) != 0 ? codes->ctrl
                                                : codes->shift;
    return scan != 0 ? extended(scan) : noKey();
  }
  if ((modifiers & kAlt) != 0 && pressed == TerminalKey::backspace) return extended(14);
  if ((modifiers & kAlt) != 0 && pressed == TerminalKey::enter) return extended(28);
  return noKey();
}

// A character typed with modifiers, as CSI u and modifyOtherKeys report it: the key's own
// character and the modifiers apart.
KeyAction modifiedCharacter(char32_t c, int modifiers) {
  if ((modifiers & kOther) != 0) return noKey();
  if ((modifiers & kAlt) != 0) return altCharacter(c);
  if ((modifiers & kCtrl) != 0) {
    if (auto letter = letterIndex(c)) return decodeCharacter(static_cast<char32_t>(*letter + 1));
    if (c == U' ' || c == U'@' || c == U'2') return decodeCharacter(0);
    return noKey();
  }
  if ((modifiers & kShift) != 0 && c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  return decodeCharacter(c);
}

// The key of a CSI or SS3 sequence's final byte (and, for "~", its first parameter).
std::optional<TerminalKey> keyOfFinal(char32_t final, int number) {
  switch (final) {
    case U'A':
      return TerminalKey::up;
    case U'B':
      return TerminalKey::down;
    case U'C':
      return TerminalKey::right;
    case U'D':
      return TerminalKey::left;
    case U'H':
      return TerminalKey::home;
    case U'F':
      return TerminalKey::end;
    case U'P':
    case U'Q':
    case U'R':
    case U'S':
      return functionKey(static_cast<int>(final - U'P') + 1);
    case U'Z':
      return TerminalKey::backTab;
    case U'~':
      break;
    default:
      return std::nullopt;
  }
  static constexpr std::pair<int, TerminalKey> kTilde[] = {
      {1, TerminalKey::home}, {2, TerminalKey::insert}, {3, TerminalKey::deleteKey},
      {4, TerminalKey::end},  {5, TerminalKey::pageUp}, {6, TerminalKey::pageDown},
      {7, TerminalKey::home}, {8, TerminalKey::end},    {11, functionKey(1)},
      {12, functionKey(2)},   {13, functionKey(3)},     {14, functionKey(4)},
      {15, functionKey(5)},   {17, functionKey(6)},     {18, functionKey(7)},
      {19, functionKey(8)},   {20, functionKey(9)},     {21, functionKey(10)},
      {23, functionKey(11)},  {24, functionKey(12)},
  };
  for (const auto& [n, k] : kTilde) {
    if (n == number) return k;
  }
  return std::nullopt;
}

// The keypad in its application mode (SS3 and a letter) types what its keys show.
std::optional<char32_t> keypadCharacter(char32_t final) {
  if (final >= U'p' && final <= U'y') return U'0' + (final - U'p');
  switch (final) {
    case U'j':
      return U'*';
    case U'k':
      return U'+';
    case U'l':
      return U',';
    case U'm':
      return U'-';
    case U'n':
      return U'.';
    case U'o':
      return U'/';
    case U'X':
      return U'=';
    case U'M':
      return U'\r';
    case U'I':
      return U'\t';
    case U' ':
      return U' ';
    default:
      return std::nullopt;
  }
}

// The modifier bits of a terminal's parameter (1 plus the bits, 0 or 1 for none). Caps Lock
// and Num Lock, which kitty reports as well, change nothing here.
int modifierBits(int parameter) {
  if (parameter <= 1) return 0;
  const int bits = parameter - 1;
  constexpr int kSuper = 8, kHyper = 16, kMeta = 32;
  // Meta is the Alt of some keyboards; Super and Hyper the PC had none of.
  return (bits & (kShift | kAlt | kCtrl)) | ((bits & kMeta) != 0 ? kAlt : 0) |
         ((bits & (kSuper | kHyper)) != 0 ? kOther : 0);
}

}  // namespace

KeyAction decodeCharacter(char32_t c) {
  if (c == 3) return interrupt();
  // Ctrl-@ and Ctrl-Space: the PC gives the scan code of the 2 key.
  if (c == 0) return extended(3);
  // Terminals send DEL for the Backspace key.
  if (c == 127) return key(8);
  if (c < 0x80) return key(static_cast<char>(c));
  const int code = console::unicodeToCp437(c);
  if (code < 0) return key(kUnshownCharacter);
  return key(static_cast<char>(code));
}

KeyAction decodeKeyCode(TerminalKey pressed) {
  if (pressed == TerminalKey::backspace) return key(8);
  if (pressed == TerminalKey::enter) return key(13);
  const ScanCodes* codes = scanCodesOf(pressed);
  return codes != nullptr ? extended(codes->plain) : noKey();
}

std::vector<KeySequence> keySequences(const std::function<std::string(const char*)>& describe) {
  static constexpr std::pair<const char*, TerminalKey> kDescribed[] = {
      {"kcuu1", TerminalKey::up},
      {"kcud1", TerminalKey::down},
      {"kcub1", TerminalKey::left},
      {"kcuf1", TerminalKey::right},
      {"khome", TerminalKey::home},
      {"kend", TerminalKey::end},
      {"kpp", TerminalKey::pageUp},
      {"knp", TerminalKey::pageDown},
      {"kich1", TerminalKey::insert},
      {"kdch1", TerminalKey::deleteKey},
      {"ka1", TerminalKey::keypadUpperLeft},
      {"ka3", TerminalKey::keypadUpperRight},
      {"kc1", TerminalKey::keypadLowerLeft},
      {"kc3", TerminalKey::keypadLowerRight},
      {"kcbt", TerminalKey::backTab},
      {"kbs", TerminalKey::backspace},
      {"kent", TerminalKey::enter},
  };
  static constexpr std::pair<const char*, TerminalKey> kCommon[] = {
      {"\033[A", TerminalKey::up},      {"\033[B", TerminalKey::down},
      {"\033[C", TerminalKey::right},   {"\033[D", TerminalKey::left},
      {"\033OA", TerminalKey::up},      {"\033OB", TerminalKey::down},
      {"\033OC", TerminalKey::right},   {"\033OD", TerminalKey::left},
      {"\033[H", TerminalKey::home},    {"\033[F", TerminalKey::end},
      {"\033OH", TerminalKey::home},    {"\033OF", TerminalKey::end},
      {"\033[1~", TerminalKey::home},   {"\033[4~", TerminalKey::end},
      {"\033[7~", TerminalKey::home},   {"\033[8~", TerminalKey::end},
      {"\033[2~", TerminalKey::insert}, {"\033[3~", TerminalKey::deleteKey},
      {"\033[5~", TerminalKey::pageUp}, {"\033[6~", TerminalKey::pageDown},
      {"\033OP", functionKey(1)},       {"\033OQ", functionKey(2)},
      {"\033OR", functionKey(3)},       {"\033OS", functionKey(4)},
      {"\033[11~", functionKey(1)},     {"\033[12~", functionKey(2)},
      {"\033[13~", functionKey(3)},     {"\033[14~", functionKey(4)},
      {"\033[15~", functionKey(5)},     {"\033[17~", functionKey(6)},
      {"\033[18~", functionKey(7)},     {"\033[19~", functionKey(8)},
      {"\033[20~", functionKey(9)},     {"\033[21~", functionKey(10)},
      {"\033[23~", functionKey(11)},    {"\033[24~", functionKey(12)},
      {"\033[[A", functionKey(1)},      {"\033[[B", functionKey(2)},
      {"\033[[C", functionKey(3)},      {"\033[[D", functionKey(4)},
      {"\033[[E", functionKey(5)},      {"\033[Z", TerminalKey::backTab},
  };
  std::vector<KeySequence> sequences;
  const auto add = [&sequences](std::string bytes, TerminalKey key) {
    if (bytes.empty()) return;
    // The first meaning of a sequence holds.
    for (const KeySequence& s : sequences) {
      if (s.bytes == bytes) return;
    }
    sequences.push_back({std::move(bytes), key});
  };
  for (const auto& [name, key] : kDescribed) add(describe(name), key);
  constexpr int kFunctionKeys = 24;
  for (int n = 1; n <= kFunctionKeys; ++n) {
    add(describe(("kf" + std::to_string(n)).c_str()), functionKey(n));
  }
  for (const auto& [bytes, key] : kCommon) add(bytes, key);
  return sequences;
}

KeyParser::KeyParser(std::vector<KeySequence> sequences) : sequences_(std::move(sequences)) {
  for (const KeySequence& s : sequences_) {
    if (!s.bytes.empty()) starts_[static_cast<unsigned char>(s.bytes[0])] = true;
  }
}

void KeyParser::feed(std::string_view bytes, std::vector<TerminalInput>& out) {
  // What went out is dropped from the front only now and then, so that every byte is moved
  // a bounded number of times.
  if (start_ > 0) {
    pending_.erase(0, start_);
    start_ = 0;
  }
  pending_.append(bytes);
  take(false, out);
  if (start_ == pending_.size()) {
    pending_.clear();
    start_ = 0;
  }
}

void KeyParser::expire(std::vector<TerminalInput>& out) {
  take(true, out);
  pending_.clear();
  start_ = 0;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// A control sequence begun but not ended: Escape "[" and parameter or intermediate bytes,
// Escape "O" and parameter bytes, or the Escape and letter that open a string (whose next
// byte tells it from Alt with that letter).
bool controlSequenceOpen(std::string_view bytes) {
  if (bytes.size() < 2 || bytes[0] != kEscape) return false;
  if (bytes.size() == 2 && std::string_view("P]X^_").find(bytes[1]) != std::string_view::npos) {
    return true;
  }
  const bool ss3 = bytes[1] == 'O';
  if (!ss3 && bytes[1] != '[') return false;
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < (ss3 ? 0x30 : 0x20) || c > 0x3F) return false;
  }
  return true;
}

}  // namespace

void KeyParser::take(bool final, std::vector<TerminalInput>& out) {
  while (start_ < pending_.size()) {
    const std::string_view rest = std::string_view(pending_).substr(start_);
    std::size_t matched = 0;
    TerminalKey key{};
    bool longer = false;
    // Most bytes start no sequence: they need no look at the table.
    const bool mayStart = starts_[static_cast<unsigned char>(rest[0])];
    for (const KeySequence& s : sequences_) {
      if (!mayStart) break;
      if (s.bytes.size() > rest.size()) {
        longer = longer || s.bytes.compare(0, rest.size(), rest) == 0;
      } else if (s.bytes.size() > matched && rest.compare(0, s.bytes.size(), s.bytes) == 0) {
        matched = s.bytes.size();
        key = s.key;
      }
    }
    // Beyond kLongestHeld a sequence is no longer waited for: its bytes go out one by one.
    const bool open =
        rest.size() < kLongestHeld && (longer || (matched == 0 && controlSequenceOpen(rest)));
    if (!final && open) return;
    if (matched > 0) {
      out.push_back({TerminalInput::Kind::keyCode, static_cast<std::int32_t>(key)});
      start_ += matched;
      continue;
    }
    const console::Utf8Front front = console::readUtf8Front(rest);
    // The rest of the character is still to come.
    if (front.kind == console::Utf8Front::Kind::truncated && !final) return;
    const char32_t c =
        front.kind == console::Utf8Front::Kind::character ? front.code : kReplacement;
    out.push_back({TerminalInput::Kind::character, static_cast<std::int32_t>(c)});
    start_ += front.length;
  }
}

void KeyDecoder::startSequence(State state) {
  state_ = state;
  marker_ = 0;
  intermediate_ = false;
  bare_ = true;
  fields_ = {};
  fieldCount_ = 0;
  eventType_ = 0;
  subField_ = 0;
  length_ = 0;
}

void KeyDecoder::feed(TerminalInput input, std::vector<KeyAction>& out) {
  const bool character = input.kind == TerminalInput::Kind::character;
  const auto c = static_cast<char32_t>(input.code);
  switch (state_) {
    case State::idle:
      begin(input, out);
      return;
    case State::escape:
      afterEscape(input, out);
      return;
    case State::csi:
    case State::ss3:
      if (character && c >= 0x20 && c <= 0x3F) {
        const bool ss3 = state_ == State::ss3;
        // Parameters, and for CSI a private marker first or intermediates last.
        if (!ss3 && c >= 0x3C && bare_ && fieldCount_ == 0) {
          marker_ = c;
        } else if (!ss3 && c < 0x30) {
          intermediate_ = true;
        } else if (c >= U'0' && c <= U'9') {
          if (fieldCount_ == 0) fieldCount_ = 1;
          if (fieldCount_ <= kFields) {
            int& field =
                subField_ == 0 ? fields_[static_cast<std::size_t>(fieldCount_ - 1)] : eventType_;
            if (subField_ <= 1 && field < 1'000'000)
              field = field * 10 + static_cast<int>(c - U'0');
          }
        } else if (c == U';') {
          if (fieldCount_ == 0) fieldCount_ = 1;
          if (fieldCount_ <= kFields) ++fieldCount_;
          subField_ = 0;
        } else if (c == U':') {
          // Sub-parameters: only the event type of the modifiers field matters here.
          ++subField_;
          if (fieldCount_ != 2) subField_ = 2;
        }
        bare_ = false;
        if (length_ < kOverlong) ++length_;
        return;
      }
      if (character && c >= 0x40 && c <= 0x7E) {
        const State was = state_;
        state_ = State::idle;
        if (was == State::csi) {
          if (c == U'M' && bare_) {
            // X10 mouse report: button and position come as raw bytes from 32 up (code
            // points in the UTF-8 form), whatever they are.
            state_ = State::x10Mouse;
            left_ = 3;
            return;
          }
          finishCsi(c, out);
        } else {
          finishSs3(c, out);
        }
        return;
      }
      // Cut short by something that cannot be in it: a press of some key, and then that.
      state_ = State::idle;
      if (marker_ == 0) out.push_back(noKey());
      begin(input, out);
      return;
    case State::x10Mouse:
      if (--left_ <= 0) state_ = State::idle;
      return;
    case State::stringStart:
      state_ = State::string;
      left_ = kLongestString;
      [[fallthrough]];
    case State::string:
      if (character && c == static_cast<char32_t>(kEscape)) {
        state_ = State::stringEscape;
        return;
      }
      // BEL ends it as xterm's replies do; CAN and SUB cancel it.
      if (character && (c == 7 || c == 0x18 || c == 0x1A)) {
        state_ = State::idle;
        return;
      }
      if (--left_ <= 0) state_ = State::idle;
      return;
    case State::stringEscape:
      state_ = State::idle;
      if (character && c == U'\\') return;
      // Escape ends a string in any case; what follows it begins anew.
      state_ = State::escape;
      alt_ = false;
      afterEscape(input, out);
      return;
  }
}

void KeyDecoder::begin(TerminalInput input, std::vector<KeyAction>& out) {
  const bool character = input.kind == TerminalInput::Kind::character;
  const auto c = static_cast<char32_t>(input.code);
  if (character && c == static_cast<char32_t>(kEscape)) {
    state_ = State::escape;
    alt_ = false;
    return;
  }
  out.push_back(character ? decodeCharacter(c)
                          : decodeKeyCode(static_cast<TerminalKey>(input.code)));
}

void KeyDecoder::afterEscape(TerminalInput input, std::vector<KeyAction>& out) {
  const bool character = input.kind == TerminalInput::Kind::character;
  const auto c = static_cast<char32_t>(input.code);
  if (!character) {
    // Alt with a key of its own sequence (urxvt, st: Escape and then the key's sequence).
    state_ = State::idle;
    out.push_back(modifiedKey(static_cast<TerminalKey>(input.code), kAlt));
    return;
  }
  if (c == static_cast<char32_t>(kEscape)) {
    // Escape, Escape: Alt with what the second one begins, or Alt+Escape.
    alt_ = true;
    return;
  }
  if (c == U'[') {
    startSequence(State::csi);
    return;
  }
  if (c == U'O') {
    startSequence(State::ss3);
    return;
  }
  if (c == U'P' || c == U']' || c == U'X' || c == U'^' || c == U'_') {
    // DCS, OSC, SOS, PM, APC; or Alt with that key, when nothing follows in the burst.
    state_ = State::stringStart;
    opener_ = c;
    return;
  }
  state_ = State::idle;
  out.push_back(altCharacter(c));
}

void KeyDecoder::finishCsi(char32_t final, std::vector<KeyAction>& out) {
  // Replies (device attributes, modes, kitty's flags) carry a private marker or an
  // intermediate; no key does.
  if (marker_ == U'?' && intermediate_ && final == U'y' && fieldCount_ >= 2) {
    out.push_back({KeyAction::Kind::modeReport, {}, fields_[0], fields_[1]});
    return;
  }
  if (marker_ != 0 || intermediate_) return;
  if (length_ >= kOverlong) {
    out.push_back(noKey());
    return;
  }
  // st's Delete and the like: the function keys come so only with modifiers.
  if (bare_ && final >= U'P' && final <= U'S') {
    out.push_back(noKey());
    return;
  }
  // Focus in and out.
  if (bare_ && (final == U'I' || final == U'O')) return;
  const int modifiers = modifierBits(fieldCount_ >= 2 ? fields_[1] : 1);
  if (final == U'R' && fieldCount_ == 2 &&
      !(fields_[0] == 1 && modifiers != 0 && fields_[1] <= 16)) {
    out.push_back({KeyAction::Kind::cursorReport, {}, fields_[0], fields_[1]});
    return;
  }
  // Status, window and other reports.
  if (final == U'n' || final == U't' || final == U'c') return;
  if (final == U'u' || (final == U'~' && fields_[0] == 27 && fieldCount_ == 3)) {
    // A key with its modifiers, as kitty's keyboard protocol and xterm's modifyOtherKeys
    // report it: the key's code first for CSI u, last for modifyOtherKeys.
    const int code = final == U'u' ? fields_[0] : fields_[2];
    // A key let go or held is no new press.
    constexpr int kReleased = 3;
    if (final == U'u' && eventType_ == kReleased) return;
    constexpr int kPrivateUseFirst = 0xE000;
    constexpr int kModifierKeysFirst = 57441, kModifierKeysLast = 57454;
    if (code >= kModifierKeysFirst && code <= kModifierKeysLast) {
      out.push_back(noKey());
      return;
    }
    if (code >= kPrivateUseFirst && code < 0xF900) {
      out.push_back(noKey());
      return;
    }
    const int bits = modifierBits(final == U'u' ? (fieldCount_ >= 2 ? fields_[1] : 1) : fields_[1]);
    out.push_back(modifiedCharacter(static_cast<char32_t>(code), bits));
    return;
  }
  if (final == U'M' || final == U'm') return;  // urxvt's mouse report
  // Bracketed paste's marks around pasted text (the text itself is typed keys).
  constexpr int kPasteStart = 200, kPasteEnd = 201;
  if (final == U'~' && (fields_[0] == kPasteStart || fields_[0] == kPasteEnd)) return;
  if (auto pressed = keyOfFinal(final, fields_[0])) {
    if (final != U'~' && fieldCount_ >= 1 && fields_[0] != 1 && fieldCount_ < 2) {
      // "CSI 5 A" and the like: no key's form.
      out.push_back(noKey());
      return;
    }
    out.push_back(modifiedKey(*pressed, modifiers | (alt_ ? kAlt : 0)));
    return;
  }
  out.push_back(noKey());
}

void KeyDecoder::finishSs3(char32_t final, std::vector<KeyAction>& out) {
  const int modifiers =
      modifierBits(fieldCount_ >= 2 ? fields_[1] : fields_[0]) | (alt_ ? kAlt : 0);
  if (auto typed = keypadCharacter(final)) {
    // Shift on the keypad types what it types without.
    if ((modifiers & ~kShift) == 0) {
      out.push_back(decodeCharacter(*typed));
    } else if ((modifiers & kAlt) != 0) {
      out.push_back(altCharacter(*typed));
    } else {
      out.push_back(noKey());
    }
    return;
  }
  if (auto pressed = keyOfFinal(final, 0); pressed && final != U'~' && final != U'Z') {
    out.push_back(modifiedKey(*pressed, modifiers));
    return;
  }
  out.push_back(noKey());
}

void KeyDecoder::flush(std::vector<KeyAction>& out) {
  switch (state_) {
    case State::idle:
    case State::string:
    case State::x10Mouse:  // a report cut short is still no key
      return;
    case State::escape:
      out.push_back(alt_ ? extended(1) : key(kEscape));
      break;
    case State::csi:
    case State::ss3:
      // What ran on beyond anything the parser waits for is read on to its end.
      if (length_ >= kOverlong) return;
      if (state_ == State::ss3) {
        out.push_back(bare_ ? altCharacter(U'O') : noKey());
        break;
      }
      // Escape and "[" alone: Alt with the [ key. Anything longer: some key cut short, or a
      // reply (with its marker), which is none.
      if (bare_) {
        out.push_back(altCharacter(U'['));
      } else if (marker_ == 0) {
        out.push_back(noKey());
      }
      break;
    case State::stringStart:
      out.push_back(altCharacter(opener_));
      break;
    case State::stringEscape:
      // Escape alone inside a string that never ended: the player's Escape key.
      out.push_back(key(kEscape));
      break;
  }
  state_ = State::idle;
}

}  // namespace krv::host
