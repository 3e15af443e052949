#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/clock_sound_engine.h"
#include "console/console.h"
#include "play/game_state.h"
#include "support/sim_host.h"

namespace krv::testing {

// Keeps everything the simulated game sounded: segments in order, and bells.
class SoundLog : public console::SoundRecorder {
 public:
  void segment(const console::Player::Segment& s) override { segments.push_back(s); }
  void bell() override { ++bellCount; }
  // The entries that began, in order (one per entry taken from the queue).
  [[nodiscard]] std::vector<console::Player::Segment> entriesStarted() const;
  // The same entries with the ticks they have sounded so far: the segments of one entry
  // added up. Only the last may still be sounding.
  [[nodiscard]] std::vector<console::Player::Segment> entriesPlayed() const;

  std::vector<console::Player::Segment> segments;
  int bellCount = 0;
};

// How a simulated game is set up before it starts.
struct SimSetup {
  console::TimeOfDay start{12, 0, 0, 0};
  // Where the generator stands when the game begins, as if it had drawn up to there.
  std::uint32_t randomState = console::Random::kStartState;
  // A long run leaves it off: the log would grow with every game.
  bool logSound = true;
};

// A whole game on the simulated host in virtual time: host, sound, console and state.
struct SimGame {
  explicit SimGame(const SimSetup& setup = {});

  host::SimHost host;
  SoundLog sound;
  console::ClockSoundEngine engine;
  console::Console con;
  game::Game game;

  // Nanoseconds for readable key scripts.
  static constexpr console::Nanos kMillisecond = 1'000'000;
  static constexpr console::Nanos kSecond = 1'000'000'000;
};

// The screen's characters as 25 lines of 80 bytes.
[[nodiscard]] std::vector<std::string> screenText(const console::Screen& screen);
// One line per row: each cell's shown foreground as a hex digit ('0' to 'f'), or '.' for a
// blank, so a test can state the colours of a whole screen.
[[nodiscard]] std::vector<std::string> screenColours(const console::Screen& screen);
// A row from `column` (1-based) for `length` characters.
[[nodiscard]] std::string textAt(const console::Screen& screen, int row, int column, int length);

}  // namespace krv::testing
