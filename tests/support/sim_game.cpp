/*
 * Wires a simulated game together and turns its sound log and screen into plain values a test can
 * compare.
 */
#include "support/sim_game.h"

namespace krv::testing {

std::vector<console::Player::Segment> SoundLog::entriesStarted() const {
  std::vector<console::Player::Segment> started;
  for (const auto& s : segments) {
    if (s.startsEntry) started.push_back(s);
  }
  return started;
}

std::vector<console::Player::Segment> SoundLog::entriesPlayed() const {
  std::vector<console::Player::Segment> played;
  bool inEntry = false;
  for (const auto& s : segments) {
    if (s.startsEntry) {
      played.push_back(s);
      inEntry = true;
    } else if (s.idle) {
      // Silence closes the entry. Segments of 3 (starting), 2 and idle 4 ticks give one entry of
      // 5.
      inEntry = false;
    } else if (inEntry) {
      played.back().ticks += s.ticks;
    }
  }
  return played;
}

// Members are built in the order the struct declares them, so the host and log exist before the
// engine that refers to them. With logSound off the engine gets no recorder and the log stays
// empty.
SimGame::SimGame(const SimSetup& setup)
    : host(setup.start),
      engine(host, setup.logSound ? &sound : nullptr),
      con(host, engine, console::Random(setup.randomState)),
      game{con, {}} {}

std::vector<std::string> screenText(const console::Screen& screen) {
  std::vector<std::string> rows;
  for (int r = 1; r <= console::kRows; ++r) rows.push_back(screen.rowText(r));
  return rows;
}

std::vector<std::string> screenColours(const console::Screen& screen) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::vector<std::string> rows;
  for (int r = 1; r <= console::kRows; ++r) {
    std::string line;
    for (int c = 1; c <= console::kColumns; ++c) {
      const console::Cell& cell = screen.cell(r, c);
      line += cell.character == ' ' ? '.' : kHex[cell.attribute.foreground & 15];
    }
    rows.push_back(line);
  }
  return rows;
}

std::string textAt(const console::Screen& screen, int row, int column, int length) {
  // A column more than one past the row's end makes substr throw; a length past the end is cut
  // short.
  return screen.rowText(row).substr(static_cast<std::size_t>(column - 1),
                                    static_cast<std::size_t>(length));
}

}  // namespace krv::testing
