// Music strings from arbitrary bytes. The first four bytes choose the settings in force
// (tempo, length, octave, articulation and mode), the rest is the string. A string either
// yields entries the player can sound or is refused with IllegalFunctionCall; anything else
// (another exception, a sanitizer report, an entry out of range) is a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console/illegal_function_call.h"
#include "console/music.h"

namespace {

using krv::console::Articulation;
using krv::console::EntryKind;
using krv::console::IllegalFunctionCall;
using krv::console::MusicMode;
using krv::console::MusicState;
using krv::console::SoundEntry;

constexpr std::size_t kHeaderBytes = 4;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "music_fuzz: %s\n", what);
  std::abort();
}

MusicState stateFromHeader(const std::uint8_t* data) {
  MusicState state;
  state.tempo = 32 + data[0] % 224;
  state.length = 1 + data[1] % 64;
  state.octave = data[2] % 7;
  state.articulation = static_cast<Articulation>(data[3] % 3);
  state.mode = (data[3] / 3) % 2 == 0 ? MusicMode::foreground : MusicMode::background;
  return state;
}

struct Outcome {
  std::optional<std::vector<SoundEntry>> entries;  // empty when the string was refused
  MusicState state;
};

Outcome parse(std::string_view text, MusicState state) {
  Outcome outcome;
  try {
    outcome.entries = krv::console::parseMusic(text, state);
  } catch (const IllegalFunctionCall&) {
    return outcome;
  } catch (...) {
    fault("an exception other than IllegalFunctionCall");
  }
  outcome.state = state;
  return outcome;
}

const std::set<int>& pitchedFrequencies() {
  static const std::set<int> frequencies = [] {
    std::set<int> all;
    for (int octave = 0; octave <= 6; ++octave) {
      for (int pitch = 0; pitch < 12; ++pitch)
        all.insert(krv::console::pitchFrequency(octave, pitch));
    }
    return all;
  }();
  return frequencies;
}

void checkEntries(const std::vector<SoundEntry>& entries, std::size_t textLength) {
  // A note command queues at most a note and its gap, and each takes at least one character.
  if (entries.size() > 2 * textLength) fault("more entries than the string can hold");
  const SoundEntry* previous = nullptr;
  for (const SoundEntry& entry : entries) {
    if (entry.ticks < 1 || entry.ticks > 65535) fault("entry ticks outside 1..65535");
    if (entry.kind == EntryKind::gap) {
      if (entry.frequency != 0) fault("a gap that sounds");
      // Articulation adds a gap only after a pitched note.
      if (previous == nullptr || previous->kind != EntryKind::note || previous->frequency == 0) {
        fault("a gap that does not follow a pitched note");
      }
    } else if (entry.frequency != 0 && pitchedFrequencies().count(entry.frequency) == 0) {
      fault("a note frequency outside the pitch table");
    }
    previous = &entry;
  }
}

void checkState(const MusicState& state) {
  if (state.tempo < 32 || state.tempo > 255) fault("tempo left outside 32..255");
  if (state.length < 1 || state.length > 64) fault("length left outside 1..64");
  if (state.octave < 0 || state.octave > 6) fault("octave left outside 0..6");
}

bool sameOutcome(const Outcome& a, const Outcome& b) {
  if (a.entries.has_value() != b.entries.has_value()) return false;
  return !a.entries || (*a.entries == *b.entries && a.state == b.state);
}

std::string upperCased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string withoutBlanks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\t') out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderBytes) return 0;
  const MusicState start = stateFromHeader(data);
  const std::string_view text(reinterpret_cast<const char*>(data + kHeaderBytes),
                              size - kHeaderBytes);

  const Outcome outcome = parse(text, start);
  if (outcome.entries) {
    checkEntries(*outcome.entries, text.size());
    checkState(outcome.state);
  }
  // Letters are read in either case, and blanks and tabs are invisible wherever they stand.
  if (!sameOutcome(outcome, parse(upperCased(text), start))) {
    fault("upper-casing the letters changed the result");
  }
  if (!sameOutcome(outcome, parse(withoutBlanks(text), start))) {
    fault("removing blanks and tabs changed the result");
  }
  return 0;
}
