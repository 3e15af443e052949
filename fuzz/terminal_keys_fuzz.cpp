// What a terminal sends, as arbitrary bytes, through the key parser and the key decoder, with
// the key sequences of this machine's xterm description (or the common ones alone where it
// has none). Whether the bytes come in one read or one byte a read, the parser makes the same
// reads of them: it holds back whatever could still become a sequence or a character. Every
// read is a key the table knows or a Unicode scalar value, and every key text the decoder
// gives the game is one character, or code 0 and a scan code.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/terminal_keys.h"
#include "terminal/terminfo.h"

namespace {

using krv::host::KeyAction;
using krv::host::KeyDecoder;
using krv::host::KeyParser;
using krv::host::KeySequence;
using krv::host::TerminalInput;
using krv::host::Terminfo;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "terminal_keys_fuzz: %s\n", what);
  std::abort();
}

const std::vector<KeySequence>& sequences() {
  static const std::vector<KeySequence> all = [] {
    const std::optional<Terminfo> xterm =
        Terminfo::find("xterm", Terminfo::searchPath(nullptr, nullptr, nullptr));
    return krv::host::keySequences(
        [&](const char* name) { return xterm ? xterm->string(name) : std::string(); });
  }();
  return all;
}

std::vector<TerminalInput> parseWhole(std::string_view bytes) {
  KeyParser parser(sequences());
  std::vector<TerminalInput> out;
  parser.feed(bytes, out);
  parser.expire(out);
  return out;
}

std::vector<TerminalInput> parseByteByByte(std::string_view bytes) {
  KeyParser parser(sequences());
  std::vector<TerminalInput> out;
  for (char b : bytes) parser.feed(std::string_view(&b, 1), out);
  parser.expire(out);
  if (parser.waiting()) fault("bytes still held back after expire");
  return out;
}

void checkRead(const TerminalInput& in) {
  if (in.kind == TerminalInput::Kind::keyCode) {
    for (const KeySequence& s : sequences()) {
      if (static_cast<std::int32_t>(s.key) == in.code) return;
    }
    fault("a key code no sequence has");
  }
  const auto c = static_cast<std::uint32_t>(in.code);
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) fault("a read that is no Unicode character");
}

void checkAction(const KeyAction& action) {
  if (action.kind != KeyAction::Kind::key) return;
  const std::string& t = action.text;
  const bool oneCharacter = t.size() == 1;
  const bool scanCode = t.size() == 2 && t[0] == '\0';
  if (!oneCharacter && !scanCode) fault("a key text that is neither a character nor a scan code");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<TerminalInput> reads = parseWhole(bytes);
  if (reads != parseByteByByte(bytes)) fault("one byte a read gives other reads than one read");
  if (reads.size() > bytes.size()) fault("more reads than bytes");

  KeyDecoder decoder;
  std::vector<KeyAction> actions;
  for (const TerminalInput& in : reads) {
    checkRead(in);
    decoder.feed(in, actions);
  }
  decoder.flush(actions);
  for (const KeyAction& a : actions) checkAction(a);
  return 0;
}
