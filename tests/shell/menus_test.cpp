#include "shell/menus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "console/music.h"
#include "console/timing.h"
#include "shell/game.h"
#include "support/picture.h"
#include "support/sim_game.h"

namespace krv::game {
namespace {

using testing::Picture;
using testing::SimGame;

// The generator of the console, written out again: state' = (state * 0xFD43FD + 0xC39EC3)
// mod 2^24, and the unit is state / 2^24.
class Lcg {
 public:
  explicit Lcg(std::uint32_t state) : state_(state) {}
  double unit() {
    state_ = static_cast<std::uint32_t>((std::uint64_t{state_} * 0xFD43FD + 0xC39EC3) & 0xFFFFFF);
    return state_ / 16777216.0;
  }
  int roll(int n) { return static_cast<int>(unit() * n) + 1; }

 private:
  std::uint32_t state_;
};

// The menu as it stands when its tune starts, with the star field the generator yields from
// `state`: 100 stars, each a row, a column and a colour roll; texts cover stars on their cells.
Picture mainMenuPicture(std::uint32_t state) {
  Picture menu;
  Lcg lcg(state);
  for (int star = 0; star < 100; ++star) {
    const int row = lcg.roll(23);
    const int column = lcg.roll(80);
    const int roll = lcg.roll(5);
    menu.place(row, column, ".", roll == 1 ? 15 : roll == 2 ? 9 : 0);
  }
  menu.place(3, 35, "DOZUZA KRV", 30)
      .place(9, 36, "(J)ugar", 10)
      .place(10, 34, "(D)ificultad", 10)
      .place(11, 32, "(I)nstrucciones", 10)
      .place(12, 36, "(S)alir", 10)
      .place(23, 32, "ZEM SOFTWARE 2006", 4);
  return menu;
}

TEST(MainMenu, FirstMenuShowsTheStarFieldOfTheStartState) {
  SimGame sim;
  setStartupValues(sim.game.state);
  showMainMenu(sim.game);
  EXPECT_TRUE(testing::looksLike(sim.con.screen(), mainMenuPicture(0x050000)));
}

TEST(MainMenu, LaterMenusDrawTheStarsTheGeneratorHasMovedOnTo) {
  SimGame sim({.randomState = 0x123456});
  showMainMenu(sim.game);
  EXPECT_TRUE(testing::looksLike(sim.con.screen(), mainMenuPicture(0x123456)));
}

// The title, the four items and the maker line come up one per second, each (but the maker
// line) with its single note; the tune follows, and the menu returns as its last note begins.
TEST(MainMenu, LinesComeUpSecondBySecondWithTheirNotesThenTheTune) {
  SimGame sim;
  struct Line {
    int row;
    int column;
    std::string text;
    console::Nanos shownAt = -1;
  };
  std::vector<Line> lines = {{3, 35, "DOZUZA KRV"},    {9, 36, "(J)ugar"},
                             {10, 34, "(D)ificultad"}, {11, 32, "(I)nstrucciones"},
                             {12, 36, "(S)alir"},      {23, 32, "ZEM SOFTWARE 2006"}};
  sim.host.setReactor([&](host::SimHost& host, const console::Screen& screen) {
    for (Line& line : lines) {
      if (line.shownAt < 0 && testing::textAt(screen, line.row, line.column,
                                              static_cast<int>(line.text.size())) == line.text) {
        line.shownAt = host.now();
      }
    }
  });
  showMainMenu(sim.game);

  // One second is 18 pause ticks; starting at time 0, the k-th pause ends on tick 18 k.
  for (std::size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].shownAt, console::pauseTickStart(18 * static_cast<std::int64_t>(k + 1)))
        << lines[k].text;
  }

  // The expected sound: five notes "d" in the start settings, then the tune.
  console::MusicState music;
  std::vector<console::SoundEntry> expected;
  for (int note = 0; note < 5; ++note) {
    for (const auto& e : console::parseMusic("d", music)) expected.push_back(e);
  }
  for (const auto& e : console::parseMusic("MfT250L4O5FL8EDEL4EL8DCDEL32AL2G", music)) {
    expected.push_back(e);
  }
  const auto started = sim.sound.entriesPlayed();
  // Down to its last note when the menu returns: that note, its gap and the gap of the note
  // before it are still to begin.
  ASSERT_GE(started.size() + 3, expected.size());
  ASSERT_LE(started.size(), expected.size());
  for (std::size_t i = 0; i < started.size(); ++i) {
    EXPECT_EQ(started[i].frequency, expected[i].frequency) << "entry " << i;
    if (i + 1 < started.size()) {
      EXPECT_EQ(started[i].ticks, expected[i].ticks) << "entry " << i;
    }
  }
  EXPECT_EQ(expected.front().frequency, console::pitchFrequency(4, 2));  // D, octave 4
  EXPECT_EQ(sim.con.musicState().mode, console::MusicMode::foreground);
}

struct MenuKeysCase {
  std::vector<std::string> keys;
  MenuChoice choice;
};

void PrintTo(const MenuKeysCase& c, std::ostream* os) {
  *os << "keys " << ::testing::PrintToString(c.keys);
}

class MenuKeys : public ::testing::TestWithParam<MenuKeysCase> {};

// Only the four lower-case letters answer; capitals, Escape, Enter and extended keys are
// taken and dropped.
TEST_P(MenuKeys, OnlyTheLowerCaseLettersAnswer) {
  SimGame sim;
  console::Nanos at = 0;
  for (const std::string& key : GetParam().keys) sim.host.pressAt(at += SimGame::kSecond, key);
  EXPECT_EQ(readMenuChoice(sim.game), GetParam().choice);
  EXPECT_FALSE(sim.host.keysPending());
  EXPECT_TRUE(sim.con.keys().empty());
}

const std::string kCursorUp("\0H", 2);

INSTANTIATE_TEST_SUITE_P(
    Choices, MenuKeys,
    ::testing::Values(MenuKeysCase{{"J", "D", "I", "S", "j"}, MenuChoice::newGame},
                      MenuKeysCase{{"\x1b", "x", "D", "d"}, MenuChoice::difficulty},
                      MenuKeysCase{{kCursorUp, "\r", "I", "i"}, MenuChoice::instructions},
                      MenuKeysCase{{"S", "k", "s"}, MenuChoice::exit}));

TEST(MainMenu, CapitalsAloneLeaveTheKeyLoopWaiting) {
  SimGame sim;
  sim.host.pressAt(0, "J");
  sim.host.pressAt(0, "S");
  EXPECT_THROW((void)readMenuChoice(sim.game), host::SimStalled);
}

TEST(DifficultyMenu, ShowsItsThreeLinesAndNothingElse) {
  SimGame sim;
  sim.con.setColor(15);
  sim.con.printText("left over from the menu");
  sim.host.setReactor([](host::SimHost& host, const console::Screen& screen) {
    Picture menu;
    menu.place(11, 36, "(F)acil", 10).place(12, 36, "(N)ormal", 10).place(13, 36, "(D)ificil", 10);
    EXPECT_TRUE(testing::looksLike(screen, menu));
    host.press("f");
  });
  chooseDifficulty(sim.game);
  // No stars, no music, no pauses.
  EXPECT_TRUE(sim.sound.entriesStarted().empty());
  EXPECT_EQ(sim.host.now(), 0);
}

struct PresetCase {
  const char* name;
  std::vector<std::string> choices;
  float lives;
  float enemyShotDelay;
  float difficultyFlag;
};

void PrintTo(const PresetCase& c, std::ostream* os) {
  *os << c.name;
}

class Presets : public ::testing::TestWithParam<PresetCase> {};

TEST_P(Presets, SetTheSettingsAndTheLivesOfEveryNewGame) {
  const PresetCase& c = GetParam();
  SimGame sim;
  setStartupValues(sim.game.state);
  for (const std::string& choice : c.choices) {
    for (const char* noise : {"F", "N", "D", "x"}) sim.host.press(noise);
    sim.host.press(choice);
    chooseDifficulty(sim.game);
  }
  EXPECT_EQ(sim.game.state.lives, c.lives);
  EXPECT_EQ(sim.game.state.enemyShotDelay, c.enemyShotDelay);
  EXPECT_EQ(sim.game.state.difficultyFlag, c.difficultyFlag);

  // A game over leaves 0 lives and a finished game's level and score; the next game begins
  // afresh with the setting's lives and keeps the settings.
  sim.game.state.lives = 0;
  sim.game.state.level = 7;
  sim.game.state.score = 30;
  sim.game.state.enemyDelay = 15000;
  startNewGame(sim.game);
  EXPECT_EQ(sim.game.state.lives, c.lives);
  EXPECT_EQ(sim.game.state.level, 1);
  EXPECT_EQ(sim.game.state.score, 0);
  EXPECT_EQ(sim.game.state.enemyDelay, 20000);
  EXPECT_EQ(sim.game.state.enemyShotDelay, c.enemyShotDelay);
  EXPECT_EQ(sim.game.state.difficultyFlag, c.difficultyFlag);
}

INSTANTIATE_TEST_SUITE_P(Choices, Presets,
                         ::testing::Values(PresetCase{"StartUp", {}, 4, 10000, 0},
                                           PresetCase{"Facil", {"f"}, 4, 10000, 0},
                                           PresetCase{"Normal", {"n"}, 3, 9000, 1},
                                           PresetCase{"Dificil", {"d"}, 2, 1585, 1},
                                           PresetCase{"FacilAfterNormal", {"n", "f"}, 3, 10000, 0},
                                           PresetCase{"FacilAfterDificil", {"d", "f"}, 2, 10000, 0},
                                           PresetCase{
                                               "NormalAfterDificil", {"d", "n"}, 3, 9000, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StartUp, SetsFourLivesAndTheEasyShotDelayAndZeroesTheRest) {
  GameState state;
  state.level = 9;
  state.playerCol = 12;
  state.difficultyFlag = 1;
  setStartupValues(state);
  EXPECT_EQ(state.lives, 4);
  EXPECT_EQ(state.enemyShotDelay, 10000);
  for (float field :
       {state.difficultyFlag, state.fireRoll, state.level, state.score, state.enemyDelay,
        state.enemyRow, state.enemyCol, state.playerCol, state.moveRoll}) {
    EXPECT_EQ(field, 0);
  }
}

TEST(Exit, FarewellLineStandsFiveSecondsInBlinkingYellow) {
  SimGame sim;
  sim.con.setColor(15);
  sim.con.printText("menu");
  sayFarewell(sim.game);
  Picture farewell;
  farewell.place(12, 25, "!Gracias Por Jugar DOZUZA KRV!", 30);
  EXPECT_TRUE(testing::looksLike(sim.con.screen(), farewell));
  // Five seconds are 91 pause ticks.
  EXPECT_EQ(sim.host.now(), console::pauseTickStart(91));
}

// "d" and "n" typed while the first menu is still being drawn: the key loop opens the
// difficulty menu, which takes Normal as soon as it is drawn, and the menu comes back. Only
// the difficulty menu sets the Normal values.
TEST(MenuScenario, DifficultyAndNormalTypedAhead) {
  SimGame sim;
  sim.host.setTimeLimit(120 * SimGame::kSecond);
  sim.host.pressAt(SimGame::kSecond / 2, "d");
  sim.host.pressAt(SimGame::kSecond / 2 + SimGame::kMillisecond, "n");
  int finishedMenus = 0;
  bool sawFinishedMenu = false;
  sim.host.setReactor([&](host::SimHost& host, const console::Screen& screen) {
    const bool finished = testing::textAt(screen, 23, 32, 17) == "ZEM SOFTWARE 2006";
    if (finished && !sawFinishedMenu) {
      ++finishedMenus;
      // Leave from the second menu, once the first has handed over to the difficulty menu.
      if (finishedMenus == 2) host.press("s");
    }
    sawFinishedMenu = finished;
  });

  EXPECT_EQ(runGame(sim.game), 0);
  EXPECT_EQ(finishedMenus, 2);
  EXPECT_EQ(sim.game.state.lives, 3);
  EXPECT_EQ(sim.game.state.enemyShotDelay, 9000);
  EXPECT_EQ(sim.game.state.difficultyFlag, 1);
  Picture farewell;
  farewell.place(12, 25, "!Gracias Por Jugar DOZUZA KRV!", 30);
  EXPECT_TRUE(testing::looksLike(sim.con.screen(), farewell));
}

}  // namespace
}  // namespace krv::game
