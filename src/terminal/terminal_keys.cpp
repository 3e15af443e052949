#include "terminal/terminal_keys.h"

#include <optional>
#include <utility>

#include "console/cp437.h"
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

KeyAction decodeKeyCode(TerminalKey pressed) {
  const int code = static_cast<int>(pressed);
  const int f1 = static_cast<int>(TerminalKey::f1);
  if (code >= f1 && code < f1 + 10) return extended(59 + (code - f1));
  switch (pressed) {
    case TerminalKey::up:
      return extended(72);
    case TerminalKey::down:
      return extended(80);
    case TerminalKey::left:
      return extended(75);
    case TerminalKey::right:
      return extended(77);
    case TerminalKey::home:
    case TerminalKey::keypadUpperLeft:
      return extended(71);
    case TerminalKey::end:
    case TerminalKey::keypadLowerLeft:
      return extended(79);
    case TerminalKey::pageUp:
    case TerminalKey::keypadUpperRight:
      return extended(73);
    case TerminalKey::pageDown:
    case TerminalKey::keypadLowerRight:
      return extended(81);
    case TerminalKey::insert:
      return extended(82);
    case TerminalKey::deleteKey:
      return extended(83);
    case TerminalKey::backTab:
      return extended(15);
    case TerminalKey::backspace:
      return key(8);
    case TerminalKey::enter:
      return key(13);
    default:
      break;
  }
  if (pressed == functionKey(11)) return extended(133);
  if (pressed == functionKey(12)) return extended(134);
  return noKey();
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

KeyParser::KeyParser(std::vector<KeySequence> sequences) : sequences_(std::move(sequences)) {}

void KeyParser::feed(std::string_view bytes, std::vector<TerminalInput>& out) {
  pending_.append(bytes);
  take(false, out);
}

void KeyParser::expire(std::vector<TerminalInput>& out) {
  take(true, out);
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The bytes a UTF-8 character takes from its first byte; 0 for a byte no character starts
// with.
std::size_t utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// A control sequence begun but not ended: Escape "[" and parameter bytes, or Escape "O".
bool controlSequenceOpen(std::string_view bytes) {
  if (bytes.size() < 2 || bytes[0] != kEscape) return false;
  if (bytes[1] == 'O') return bytes.size() == 2;
  if (bytes[1] != '[') return false;
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 || c > 0x3F) return false;
  }
  return true;
}

}  // namespace

void KeyParser::take(bool final, std::vector<TerminalInput>& out) {
  while (!pending_.empty()) {
    std::size_t matched = 0;
    TerminalKey key{};
    bool longer = false;
    for (const KeySequence& s : sequences_) {
      if (s.bytes.size() > pending_.size()) {
        longer = longer || s.bytes.compare(0, pending_.size(), pending_) == 0;
      } else if (s.bytes.size() > matched && pending_.compare(0, s.bytes.size(), s.bytes) == 0) {
        matched = s.bytes.size();
        key = s.key;
      }
    }
    if (!final && (longer || (matched == 0 && controlSequenceOpen(pending_)))) return;
    if (matched > 0) {
      out.push_back({TerminalInput::Kind::keyCode, static_cast<std::int32_t>(key)});
      pending_.erase(0, matched);
      continue;
    }
    const auto lead = static_cast<unsigned char>(pending_[0]);
    const std::size_t length = utf8Length(lead);
    char32_t c = kReplacement;
    std::size_t used = 1;
    if (length == 1) {
      c = lead;
    } else if (length > 1) {
      std::size_t i = 1;
      while (i < length && i < pending_.size() &&
             (static_cast<unsigned char>(pending_[i]) & 0xC0) == 0x80) {
        ++i;
      }
      if (i == length) {
        c = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
          c = (c << 6) | (static_cast<unsigned char>(pending_[k]) & 0x3F);
        }
        // Too long a form, a surrogate or beyond Unicode is no character.
        const bool valid = !(length == 3 && c < 0x800) && !(length == 4 && c < 0x10000) &&
                           !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF;
        if (valid) used = length;
        if (!valid) c = kReplacement;
      } else if (i == pending_.size() && !final) {
        return;  // the rest of the character is still to come
      }
    }
    out.push_back({TerminalInput::Kind::character, static_cast<std::int32_t>(c)});
    pending_.erase(0, used);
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
  out.push_back(character ? decodeCharacter(c)
                          : decodeKeyCode(static_cast<TerminalKey>(input.code)));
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
