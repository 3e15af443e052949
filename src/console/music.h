#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace krv::console {

// A note entry comes from a note, a rest or tone(); a gap is the silence articulation adds
// after a note. Frequency 0 is silence. Ticks are sound ticks, 1 to 65535.
enum class EntryKind : std::uint8_t { note, gap };

struct SoundEntry {
  EntryKind kind = EntryKind::note;
  int frequency = 0;
  int ticks = 0;
  bool operator==(const SoundEntry&) const = default;
};

enum class Articulation : std::uint8_t { normal, legato, staccato };
enum class MusicMode : std::uint8_t { foreground, background };

// The settings that carry over from one music string to the next, for the whole run.
struct MusicState {
  int tempo = 120;
  int length = 4;
  int octave = 4;
  Articulation articulation = Articulation::normal;
  MusicMode mode = MusicMode::foreground;
  bool operator==(const MusicState&) const = default;
};

// Reads a music string against `state`, which its setting commands change, and returns the
// entries its notes and rests queue, in order. Throws IllegalFunctionCall on any error.
[[nodiscard]] std::vector<SoundEntry> parseMusic(std::string_view text, MusicState& state);

// The frequency in Hz of pitch 0 (C) to 11 (B) in octave 0 to 6.
[[nodiscard]] int pitchFrequency(int octave, int pitch);

// Sound ticks of an entry of `units` music units: units + floor(units / 2), at most 65535.
[[nodiscard]] int unitsToTicks(int units);

}  // namespace krv::console
