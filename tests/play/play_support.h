#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/player.h"
#include "console/screen.h"
#include "play/game_state.h"
#include "support/sim_game.h"

namespace krv::testing {

// The game's generator written out again from its definition, so a test knows every roll
// before the game draws it.
class Lcg {
 public:
  explicit Lcg(std::uint32_t state) : state_(state & 0xFFFFFF) {}

  float unit() {
    state_ = (state_ * 0xFD43FDu + 0xC39EC3u) & 0xFFFFFFu;
    return static_cast<float>(state_) / 16777216.0F;
  }
  int roll(int n) { return static_cast<int>(std::floor(static_cast<double>(unit()) * n)) + 1; }
  // The frame's re-seed from the time of day: the clock's seconds as a single, widened to a
  // double; the top 16 bits of its pattern XOR the next 16 become bits 8 to 23.
  void reseedAt(std::int64_t hundredthsSinceMidnight) {
    const auto seconds = static_cast<float>(static_cast<double>(hundredthsSinceMidnight) / 100.0);
    const auto bits = std::bit_cast<std::uint64_t>(static_cast<double>(seconds));
    const auto upper = static_cast<std::uint32_t>(((bits >> 48) ^ (bits >> 32)) & 0xFFFF);
    state_ = (upper << 8) | (state_ & 0xFF);
  }
  [[nodiscard]] std::uint32_t state() const { return state_; }

 private:
  std::uint32_t state_;
};

inline constexpr std::int64_t kNoonHundredths = 12LL * 60 * 60 * 100;
// A frame without a shot lasts its 20000-unit pause: 0.2 s.
inline constexpr std::int64_t kQuietFrameHundredths = 20;

// The rolls of one frame, in the order the frame draws them.
struct FrameRolls {
  int starRow = 0;
  int starColumn = 0;
  int starColour = 0;
  int moveRoll = 0;
  int fireRoll = 0;
};

// The rolls of `frames` frames without shots, the first at noon, when the generator's low
// byte is `lowByte` before the first re-seed.
inline std::vector<FrameRolls> planFrames(std::uint8_t lowByte, int frames) {
  Lcg g(lowByte);
  std::vector<FrameRolls> plan;
  for (int f = 0; f < frames; ++f) {
    g.reseedAt(kNoonHundredths + f * kQuietFrameHundredths);
    FrameRolls r;
    r.starRow = g.roll(23);
    r.starColumn = g.roll(80);
    const int colourRoll = g.roll(5);
    r.starColour = colourRoll == 1 ? 15 : colourRoll == 2 ? 9 : 0;
    r.moveRoll = g.roll(3);
    r.fireRoll = g.roll(10);
    plan.push_back(r);
  }
  return plan;
}

using PlanCheck = std::function<bool(const std::vector<FrameRolls>&)>;

// The first low byte whose frames pass `check`.
inline std::optional<std::uint8_t> findLowByte(int frames, const PlanCheck& check) {
  for (int low = 0; low < 256; ++low) {
    if (check(planFrames(static_cast<std::uint8_t>(low), frames))) {
      return static_cast<std::uint8_t>(low);
    }
  }
  return std::nullopt;
}

// Frames in which the enemy does not fire and no star lands on a ship's row.
inline bool quiet(const std::vector<FrameRolls>& plan) {
  for (const FrameRolls& r : plan) {
    if (r.fireRoll == 3 || r.starRow == 1 || r.starRow == 23) return false;
  }
  return true;
}

// A new game on the easy preset, as the program starts one from the main menu.
inline void newGame(game::GameState& s) {
  game::setStartupValues(s);
  game::beginNewGame(s, game::kStartupLives);
}

// A row of 80 cells: blanks, with each text placed from its (1-based) column.
inline std::string rowOf(std::initializer_list<std::pair<int, std::string>> pieces) {
  std::string row(80, ' ');
  for (const auto& [column, text] : pieces) {
    row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
  }
  return row;
}

// A row of the colour layer (see screenColours): '.' for blanks, each piece placed from its
// column.
inline std::string paintedRow(std::initializer_list<std::pair<int, std::string>> pieces) {
  std::string row(80, '.');
  for (const auto& [column, text] : pieces) {
    row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
  }
  return row;
}

inline bool shows(const console::Screen& screen, int row, int column, char character,
                  int foreground, bool blink = false) {
  const console::Cell& c = screen.cell(row, column);
  return c.character == static_cast<std::uint8_t>(character) &&
         c.attribute.foreground == foreground && c.attribute.blink == blink;
}

// A character printed in colour 0 over a cell: the game's way of erasing it.
inline bool erasedWith(const console::Screen& screen, int row, int column, char character) {
  return shows(screen, row, column, character, 0);
}

// Lets every queued sound play out, so the log holds all of it; rings no bell.
inline void letSoundEnd(SimGame& sim) {
  sim.con.sleepSeconds(30);
  sim.engine.withPlayer([](console::Player&) {});
}

// The frequencies of the note entries that sounded (gaps left out; rests are 0).
inline std::vector<int> notesPlayed(const SoundLog& log) {
  std::vector<int> notes;
  for (const auto& s : log.entriesStarted()) {
    if (s.kind == console::EntryKind::note) notes.push_back(s.frequency);
  }
  return notes;
}

}  // namespace krv::testing
