/*
 * Turns a music string into entries for the player in one pass from left to right. Parser takes
 * one command letter at a time from Reader, which hides blanks and letter case, and the command
 * then reads its own numbers and dots. Setting commands change the MusicState that later notes, in
 * this string and the next, are worked out from. Lengths are reckoned in music units and become
 * sound ticks only as an entry is stored.
 */
#include "console/music.h"

#include <array>
#include <optional>

#include "console/illegal_function_call.h"

namespace krv::console {

namespace {

// Octave 6, C to B. Lower octaves halve these with rounding.
constexpr std::array<int, 12> kOctaveSix = {4186, 4435, 4699, 4978, 5274, 5588,
                                            5920, 6272, 6645, 7040, 7459, 7902};

// The letters A to G as semitones above C.
constexpr std::array<int, 7> kLetterPitch = {9, 11, 0, 2, 4, 5, 7};

// Far above every range a command accepts, so a long run of digits stays out of range
// instead of overflowing.
constexpr int kNumberCeiling = 1'000'000;

constexpr int kUnitsPerMinute = 96000;

[[noreturn]] void fail() {
  throw IllegalFunctionCall();
}

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads the string with blanks and tabs invisible, wherever they stand.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  [[nodiscard]] bool atEnd() {
    skipBlanks();
    return pos_ >= text_.size();
  }
  // The next character in upper case, or '\0' at the end.
  [[nodiscard]] char peek() {
    skipBlanks();
    return pos_ < text_.size() ? upper(text_[pos_]) : '\0';
  }
  // At the end this returns '\0' and stays put, so a string that stops after M fails in mode.
  char take() {
    const char c = peek();
    if (pos_ < text_.size()) ++pos_;
    return c;
  }
  bool takeIf(char wanted) {
    if (atEnd() || peek() != wanted) return false;
    // peek has already stepped over the blanks, so pos_ stands on the wanted character itself.
    ++pos_;
    return true;
  }
  // No digits gives nullopt, which callers can tell from a written 0. Blanks between digits vanish
  // too: "1 6" reads as 16.
  std::optional<int> number() {
    if (atEnd() || !isDigit(peek())) return std::nullopt;
    int value = 0;
    while (!atEnd() && isDigit(peek())) {
      const int digit = take() - '0';
      if (value < kNumberCeiling) value = value * 10 + digit;
    }
    return value;
  }
  int requiredNumber(int low, int high) {
    const std::optional<int> n = number();
    if (!n || *n < low || *n > high) fail();
    return *n;
  }
  int dots() {
    int count = 0;
    while (takeIf('.')) ++count;
    return count;
  }

 private:
  void skipBlanks() {
    while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Each dot adds half of what was last added, rounded down: tempo 120 and length 4 give 96000 / 480
// = 200 units, and two dots make 200 + 100 + 50 = 350. The loop ends once the half reaches 0, so a
// long row of dots stays below twice the plain length. Neither tempo nor length may be 0.
int durationUnits(int tempo, int length, int dots) {
  int units = kUnitsPerMinute / (tempo * length);
  int half = units;
  for (int i = 0; i < dots && half > 0; ++i) {
    half /= 2;
    units += half;
  }
  return units;
}

class Parser {
 public:
  Parser(std::string_view text, MusicState& state) : in_(text), state_(state) {}

  std::vector<SoundEntry> run() {
    while (!in_.atEnd()) command(in_.take());
    // The entries are moved out, so a parser serves for one run.
    return std::move(entries_);
  }

 private:
  void command(char c) {
    switch (c) {
      case 'A':
      case 'B':
      case 'C':
      case 'D':
      case 'E':
      case 'F':
      case 'G':
        letterNote(c);
        break;
      case 'N':
        numberedNote();
        break;
      case 'O':
        state_.octave = in_.requiredNumber(0, 6);
        break;
      case '>':
        // At the top octave this does nothing, whereas O with a number out of range fails.
        if (state_.octave < 6) ++state_.octave;
        break;
      case '<':
        if (state_.octave > 0) --state_.octave;
        break;
      case 'L':
        state_.length = in_.requiredNumber(1, 64);
        break;
      case 'T':
        state_.tempo = in_.requiredNumber(32, 255);
        break;
      case 'P':
        pause();
        break;
      case 'M':
        mode();
        break;
      default:
        fail();
    }
  }

  void letterNote(char letter) {
    int pitch = kLetterPitch[static_cast<std::size_t>(letter - 'A')];
    if (in_.takeIf('#') || in_.takeIf('+')) {
      // No black key above B or E.
      if (letter == 'B' || letter == 'E') fail();
      ++pitch;
    } else if (in_.takeIf('-')) {
      // No black key below C or F; every other flat is the sharp of the letter below.
      if (letter == 'C' || letter == 'F') fail();
      --pitch;
    }
    int length = state_.length;
    if (const std::optional<int> n = in_.number()) {
      if (*n > 64) fail();
      // A written 0 counts as no number: the length set by L stays in force.
      if (*n != 0) length = *n;
    }
    const int units = durationUnits(state_.tempo, length, in_.dots());
    note(pitchFrequency(state_.octave, pitch), units);
  }

  void numberedNote() {
    const int n = in_.requiredNumber(0, 84);
    const int units = durationUnits(state_.tempo, state_.length, in_.dots());
    if (n == 0) {
      rest(units);
    } else {
      // Numbers run on through the octaves whatever O has set: 1 is octave 0, pitch 0, and 84 is
      // octave 6, pitch 11.
      note(pitchFrequency((n - 1) / 12, (n - 1) % 12), units);
    }
  }

  void pause() {
    const int length = in_.requiredNumber(0, 64);
    const int dots = in_.dots();
    // The dots are read before this return, since one left behind would reach command and fail the
    // string.
    if (length == 0) return;
    rest(durationUnits(state_.tempo, length, dots));
  }

  void mode() {
    switch (in_.take()) {
      case 'F':
        state_.mode = MusicMode::foreground;
        break;
      case 'B':
        state_.mode = MusicMode::background;
        break;
      case 'N':
        state_.articulation = Articulation::normal;
        break;
      case 'L':
        state_.articulation = Articulation::legato;
        break;
      case 'S':
        state_.articulation = Articulation::staccato;
        break;
      default:
        fail();
    }
  }

  // Normal articulation splits 200 units into 175 sounding and 25 silent. Both parts round down,
  // so a unit may be lost, and a short note may get no gap at all.
  void note(int frequency, int units) {
    int sounding = units;
    int silent = 0;
    switch (state_.articulation) {
      case Articulation::normal:
        sounding = units * 7 / 8;
        silent = units / 8;
        break;
      case Articulation::staccato:
        sounding = units * 3 / 4;
        silent = units / 4;
        break;
      case Articulation::legato:
        break;
    }
    // Keeps a note of a single unit from shrinking to an entry of no ticks.
    if (sounding < 1) sounding = 1;
    entries_.push_back({EntryKind::note, frequency, unitsToTicks(sounding)});
    if (silent > 0) entries_.push_back({EntryKind::gap, 0, unitsToTicks(silent)});
  }

  // A rest is silent for its whole length, whatever the articulation.
  void rest(int units) { entries_.push_back({EntryKind::note, 0, unitsToTicks(units)}); }

  Reader in_;
  MusicState& state_;
  std::vector<SoundEntry> entries_;
};

}  // namespace

std::vector<SoundEntry> parseMusic(std::string_view text, MusicState& state) {
  // A string that fails changes no setting.
  MusicState next = state;
  std::vector<SoundEntry> entries = Parser(text, next).run();
  state = next;
  return entries;
}

// For octave 4, pitch 0, 4186 >> 2 is 1046 and the last bit shifted out is 1, giving 1047. Octave
// 6 returns early because shift - 1 would be negative.
int pitchFrequency(int octave, int pitch) {
  const int shift = 6 - octave;
  const int base = kOctaveSix[static_cast<std::size_t>(pitch)];
  if (shift == 0) return base;
  // Halves round upwards: the last bit shifted out is added back.
  return (base >> shift) + ((base >> (shift - 1)) & 1);
}

int unitsToTicks(int units) {
  // Widened before adding, so a large count cannot overflow ahead of the cap. 200 units make 300
  // ticks; the cap takes hold from 43691 units, which would make 65536.
  const long long ticks = static_cast<long long>(units) + units / 2;
  return ticks > 65535 ? 65535 : static_cast<int>(ticks);
}

}  // namespace krv::console
