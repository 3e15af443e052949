#include "play/play_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "play_support.h"

namespace krv::testing {
namespace {

using game::PlayResult;

const std::string kEscape(1, '\x1b');

// What the screen and the state held when the game began a wait.
struct Snapshot {
  console::Nanos at = 0;
  console::Screen screen;
  game::GameState state;
};

// One game on the simulated host from noon, at the start of a level of a new game, the
// generator's low byte `lowByte` (the loop reseeds the rest from the clock).
struct LoopRun {
  explicit LoopRun(std::uint8_t lowByte = 0) : sim({.randomState = lowByte}) {
    newGame(st);
    game::startLevel(sim.game);
    sim.host.setTimeLimit(60 * SimGame::kSecond);
  }

  // Runs the loop, recording every wait that begins at a new moment; Escape is pressed
  // during the wait number `escapeAtWait`, so the frame after it ends the loop.
  PlayResult play(int escapeAtWait = 0) {
    sim.host.setReactor([this, escapeAtWait](host::SimHost& h, const console::Screen& s) {
      if (!waits.empty() && waits.back().at == h.now()) return;
      waits.push_back({h.now(), s, st});
      if (static_cast<int>(waits.size()) == escapeAtWait) h.press(kEscape);
    });
    return game::runPlayLoop(sim.game);
  }

  [[nodiscard]] const console::Screen& screen() const { return sim.con.screen(); }

  SimGame sim;
  game::GameState& st = sim.game.state;
  std::vector<Snapshot> waits;
};

// The player's "W" anywhere on row 23 in a visible colour.
int visiblePlayers(const console::Screen& screen) {
  int n = 0;
  for (int c = 1; c <= 80; ++c) {
    const console::Cell& cell = screen.cell(23, c);
    if (cell.character == 'W' && cell.attribute.foreground != 0) ++n;
  }
  return n;
}

bool onEmptyCellOfFirstFrame(const FrameRolls& r) {
  const bool ship =
      (r.starRow == 1 && r.starColumn == 45) || (r.starRow == 23 && r.starColumn == 40);
  const bool status = r.starRow <= 3 && r.starColumn >= 70;
  return !ship && !status;
}

TEST(PlayLoop, FirstFrameShowsStatusLinesOneStarAndBothShips) {
  const auto low = findLowByte(1, [](const auto& plan) {
    return plan[0].fireRoll != 3 && onEmptyCellOfFirstFrame(plan[0]);
  });
  ASSERT_TRUE(low);
  LoopRun run(*low);
  const FrameRolls star = planFrames(*low, 1)[0];

  EXPECT_EQ(run.play(1), PlayResult::escapePressed);
  ASSERT_FALSE(run.waits.empty());
  const console::Screen& shown = run.waits.front().screen;

  std::vector<std::string> text(25, std::string(80, ' '));
  text[0] = rowOf({{45, "X"}, {70, "Nvl:   1"}});
  text[1] = rowOf({{70, "vida:  4"}});
  // The score's leading blank has taken the colon's place.
  text[2] = rowOf({{70, "Puntos 0"}});
  text[22] = rowOf({{40, "W"}});
  std::vector<std::string> colours(25, std::string(80, '.'));
  colours[0] = paintedRow({{45, "1"}, {70, "aaaa"}, {77, "a"}});
  colours[1] = paintedRow({{70, "99999"}, {77, "9"}});
  colours[2] = paintedRow({{70, "444444"}, {77, "4"}});
  colours[22] = paintedRow({{40, "9"}});
  const auto starRow = static_cast<std::size_t>(star.starRow - 1);
  const auto starColumn = static_cast<std::size_t>(star.starColumn - 1);
  text[starRow][starColumn] = '.';
  colours[starRow][starColumn] = "0123456789abcdef"[star.starColour];

  EXPECT_EQ(screenText(shown), text);
  EXPECT_EQ(screenColours(shown), colours);
  EXPECT_EQ(run.waits.front().state.moveRoll, star.moveRoll);
}

TEST(PlayLoop, EnemyIsDrawnInTheColourOfTheLevel) {
  struct Case {
    float level;
    int foreground;
    bool blink;
  };
  // Colour 16 is black blinking: the last enemy cannot be seen on the black screen.
  for (const Case& c :
       {Case{1, 1, false}, Case{7, 7, false}, Case{15, 15, false}, Case{16, 0, true}}) {
    SCOPED_TRACE(c.level);
    LoopRun run;
    run.st.level = c.level;
    run.sim.host.pressAt(0, kEscape);
    ASSERT_EQ(game::runPlayLoop(run.sim.game), PlayResult::escapePressed);
    EXPECT_TRUE(shows(run.sim.con.screen(), 1, 45, 'X', c.foreground, c.blink));
  }
}

TEST(PlayLoop, PlayerMovesOneColumnAndStaysOnTheScreen) {
  struct Case {
    float startColumn;
    const char* key;
    int erasedColumn;
    float columnAfter;
  };
  const auto low = findLowByte(2, quiet);
  ASSERT_TRUE(low);
  // The steps onto the outer columns are kept; at the edges the step out erases the ship's
  // own cell and is taken back, and the step in goes ahead as anywhere else.
  for (const Case& c :
       {Case{40, "a", 40, 39}, Case{40, "s", 40, 41}, Case{2, "a", 2, 1}, Case{79, "s", 79, 80},
        Case{1, "a", 1, 1}, Case{80, "s", 80, 80}, Case{1, "s", 1, 2}, Case{80, "a", 80, 79}}) {
    SCOPED_TRACE(std::string(c.key) + " from " + std::to_string(c.startColumn));
    LoopRun run(*low);
    run.st.playerCol = c.startColumn;
    run.sim.host.pressAt(0, c.key);
    ASSERT_EQ(run.play(2), PlayResult::escapePressed);
    ASSERT_GE(run.waits.size(), 2U);

    // During the pause the ship is gone: its old cell is erased, the new one not yet drawn.
    EXPECT_EQ(run.waits[0].state.playerCol, c.columnAfter);
    EXPECT_TRUE(erasedWith(run.waits[0].screen, 23, c.erasedColumn, 'W'));
    EXPECT_EQ(visiblePlayers(run.waits[0].screen), 0);
    // The next frame draws it at its new column.
    EXPECT_TRUE(shows(run.waits[1].screen, 23, static_cast<int>(c.columnAfter), 'W', 9));
    EXPECT_EQ(visiblePlayers(run.waits[1].screen), 1);
  }
}

TEST(PlayLoop, KeysTypedAheadActOnePerFrame) {
  const auto low = findLowByte(3, quiet);
  ASSERT_TRUE(low);
  LoopRun run(*low);
  for (int i = 0; i < 3; ++i) run.sim.host.pressAt(0, "s");
  ASSERT_EQ(run.play(3), PlayResult::escapePressed);
  ASSERT_EQ(run.waits.size(), 3U);
  EXPECT_EQ(run.waits[0].state.playerCol, 41);
  EXPECT_EQ(run.waits[1].state.playerCol, 42);
  EXPECT_EQ(run.waits[2].state.playerCol, 43);
}

TEST(PlayLoop, OtherKeysAreReadAndIgnored) {
  const auto low = findLowByte(2, quiet);
  ASSERT_TRUE(low);
  const std::vector<std::string> ignored = {"A", "S", "K", "\r", std::string("\0K", 2), "x"};
  for (const std::string& key : ignored) {
    SCOPED_TRACE(::testing::PrintToString(key));
    LoopRun run(*low);
    run.sim.host.pressAt(0, key);
    run.sim.host.pressAt(0, "s");
    ASSERT_EQ(run.play(2), PlayResult::escapePressed);
    ASSERT_GE(run.waits.size(), 2U);
    // The ignored key used up the first frame's read; "s" acts in the second.
    EXPECT_EQ(run.waits[0].state.playerCol, 40);
    EXPECT_EQ(run.waits[1].state.playerCol, 41);
    EXPECT_TRUE(run.sim.host.bells().empty());
  }
}

TEST(PlayLoop, EscapeEndsTheFrameAtOnceAndKeepsTheGame) {
  LoopRun run(0x42);
  run.st.level = 7;
  run.st.score = 30;
  run.st.lives = 2;
  run.st.moveRoll = 2;
  run.st.fireRoll = 5;
  run.sim.host.pressAt(0, kEscape);

  EXPECT_EQ(run.play(), PlayResult::escapePressed);

  EXPECT_EQ(run.st.level, 7);
  EXPECT_EQ(run.st.score, 30);
  EXPECT_EQ(run.st.lives, 2);
  // The ships were drawn before the key was read; nothing after it happened: no move roll,
  // no pause, no fire roll.
  EXPECT_TRUE(shows(run.sim.con.screen(), 1, 45, 'X', 7));
  EXPECT_TRUE(shows(run.sim.con.screen(), 23, 40, 'W', 9));
  EXPECT_TRUE(run.waits.empty());
  EXPECT_EQ(run.st.moveRoll, 2);
  EXPECT_EQ(run.st.fireRoll, 5);
  Lcg g(0x42);
  g.reseedAt(kNoonHundredths);
  for (int i = 0; i < 3; ++i) g.unit();
  EXPECT_EQ(run.sim.con.random().state(), g.state());
}

TEST(PlayLoop, EnemyDriftsAndNeverReachesTheOuterColumns) {
  struct Case {
    float startColumn;
    int moveRoll;
    int erasedColumn;  // 0: nothing erased
    float columnAfter;
  };
  // The erase hits the column beside the new one. At columns 2 and 79 the step out is taken
  // back, so the erase blanks the cell beside the ship and the enemy stays in sight.
  for (const Case& c : {Case{2, 1, 3, 2}, Case{79, 2, 78, 79}, Case{3, 1, 3, 2},
                        Case{78, 2, 78, 79}, Case{2, 2, 2, 3}, Case{79, 1, 79, 78},
                        Case{45, 1, 45, 44}, Case{45, 2, 45, 46}, Case{45, 3, 0, 45}}) {
    SCOPED_TRACE(std::to_string(c.startColumn) + " roll " + std::to_string(c.moveRoll));
    // The enemy fires in the same frame, so the erase can be seen before the next frame's
    // status lines cover columns 70 to 79 again.
    const auto low = findLowByte(1, [&](const auto& plan) {
      return plan[0].moveRoll == c.moveRoll && plan[0].fireRoll == 3 && plan[0].starRow != 1;
    });
    ASSERT_TRUE(low);
    LoopRun run(*low);
    run.st.enemyCol = c.startColumn;
    ASSERT_EQ(run.play(2), PlayResult::escapePressed);
    ASSERT_GE(run.waits.size(), 2U);
    const console::Screen& duringShot = run.waits[1].screen;
    const int after = static_cast<int>(c.columnAfter);

    EXPECT_TRUE(shows(run.waits[0].screen, 1, static_cast<int>(c.startColumn), 'X', 1));
    EXPECT_EQ(run.st.enemyCol, c.columnAfter);
    if (c.erasedColumn != 0) {
      EXPECT_TRUE(erasedWith(duringShot, 1, c.erasedColumn, 'X'));
    } else {
      EXPECT_EQ(duringShot.cell(1, 44).character, ' ');
      EXPECT_EQ(duringShot.cell(1, 46).character, ' ');
    }
    // The shot comes down the new column, where the enemy is not drawn yet.
    EXPECT_TRUE(shows(duringShot, 1, after, '.', 15));
    EXPECT_TRUE(shows(duringShot, 23, after, '.', 15));
    // The next frame draws it there.
    EXPECT_TRUE(shows(run.screen(), 1, after, 'X', 1));
  }
}

TEST(PlayLoop, PlayersHitEndsTheLoopBeforeTheEnemyMoves) {
  LoopRun run(0x17);
  run.st.enemyCol = 40;
  run.st.moveRoll = -1;
  run.sim.host.pressAt(0, "k");

  EXPECT_EQ(run.play(), PlayResult::enemyDestroyed);

  EXPECT_TRUE(shows(run.sim.con.screen(), 1, 40, 'X', 4));
  EXPECT_EQ(run.st.moveRoll, -1);
  EXPECT_EQ(run.st.enemyCol, 40);
  // The star's three draws, then one per tone of the explosion.
  Lcg g(0x17);
  g.reseedAt(kNoonHundredths);
  for (int i = 0; i < 3 + 615; ++i) g.unit();
  EXPECT_EQ(run.sim.con.random().state(), g.state());
}

TEST(PlayLoop, PlayerWhoFiredAndMissedCanBeHitInTheSameFrame) {
  // The enemy stands beside the player when he fires, then steps over him and fires.
  const auto low = findLowByte(
      1, [](const auto& plan) { return plan[0].moveRoll == 1 && plan[0].fireRoll == 3; });
  ASSERT_TRUE(low);
  LoopRun run(*low);
  run.st.enemyCol = 41;
  run.sim.host.pressAt(0, "k");

  EXPECT_EQ(run.play(), PlayResult::playerHit);

  EXPECT_EQ(run.sim.host.bells().size(), 2U);
  EXPECT_EQ(run.st.enemyCol, 40);
  EXPECT_TRUE(shows(run.sim.con.screen(), 23, 40, 'W', 4));
  // The enemy's own shot wiped it; it is not redrawn.
  EXPECT_TRUE(erasedWith(run.sim.con.screen(), 1, 40, '.'));
}

}  // namespace
}  // namespace krv::testing
