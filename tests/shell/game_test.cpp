#include "shell/game.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "support/heap.h"
#include "support/picture.h"
#include "support/sim_game.h"

namespace krv::game {
namespace {

using testing::SimGame;
using testing::textAt;

// A player that knows the game only from the screen: it answers the menus from a plan, skips
// the intro, and in play lines up under the enemy and fires. Where the enemy cannot be seen
// (level 16) it aims at the column its last shot came down, or at the column every level
// starts it in.
class Bot {
 public:
  struct Plan {
    std::deque<std::string> menuKeys;  // one per main menu, in order
    std::string difficulty = "f";
    bool fires = true;
    bool chases = true;  // moves under the enemy even when it does not fire
    bool escapeAtFirstFrame = false;
    int playOutEvery = 0;  // with escapeAtFirstFrame: every n-th game is played to its end
  };

  Bot(SimGame& sim, Plan plan) : sim_(sim), plan_(std::move(plan)) {
    sim_.host.setReactor(
        [this](host::SimHost& host, const console::Screen& screen) { react(host, screen); });
  }

  // Room for a long run, so that the bot's own records do not count as the game's heap.
  void reserve(std::size_t n) {
    livesAtFirstFrame.reserve(n);
    menuStack.reserve(n);
    menuHeap.reserve(n);
  }

  int menus = 0;
  int lifeLostScreens = 0;
  int gameOvers = 0;
  int victories = 0;
  int visibleEnemiesAtLevel16 = 0;
  std::vector<std::string> livesAtFirstFrame;
  std::vector<const void*> menuStack;
  std::vector<std::size_t> menuHeap;

 private:
  static bool risingEdge(bool now, bool& before) {
    const bool rose = now && !before;
    before = now;
    return rose;
  }

  static bool inPlay(const console::Screen& screen) {
    // A shot column may cut through one letter of a status label.
    const std::string label = textAt(screen, 2, 70, 5);
    int same = 0;
    for (std::size_t i = 0; i < label.size(); ++i) same += label[i] == "vida:"[i];
    return same >= 4;
  }

  static int visibleOnRow(const console::Screen& screen, int row, char ship, int colour) {
    for (int c = 1; c <= console::kColumns; ++c) {
      const console::Cell& cell = screen.cell(row, c);
      if (cell.character == static_cast<std::uint8_t>(ship) &&
          (colour < 0 ? cell.attribute.foreground != 0 : cell.attribute.foreground == colour)) {
        return c;
      }
    }
    return 0;
  }

  // A whole column of white dots from row 1 to 23 is the enemy's shot, under the enemy.
  static int enemyShotColumn(const console::Screen& screen) {
    for (int c = 1; c <= console::kColumns; ++c) {
      bool column = true;
      for (int r = 1; r <= 23 && column; ++r) {
        const console::Cell& cell = screen.cell(r, c);
        column = cell.character == '.' && cell.attribute.foreground == 15;
      }
      if (column) return c;
    }
    return 0;
  }

  void react(host::SimHost& host, const console::Screen& screen) {
    const bool menuShown = textAt(screen, 23, 32, 17) == "ZEM SOFTWARE 2006";
    if (risingEdge(textAt(screen, 12, 32, 15) == "Numero de vida:", lifeLostShown_)) {
      ++lifeLostScreens;
    }
    if (risingEdge(textAt(screen, 10, 36, 9) == "Perdiste!", gameOverShown_)) ++gameOvers;
    if (risingEdge(textAt(screen, 12, 36, 9) == "!GANASTE!", victoryShown_)) ++victories;
    const bool playing = inPlay(screen);
    const bool firstFrame = risingEdge(playing, playing_);
    if (!playing) {
      // Every level starts the ships there.
      target_ = 45;
      player_ = 40;
    }

    if (!sim_.con.keys().empty()) return;

    if (menuShown) {
      // The same call chain reaches here at every menu, so a local's address shows whether
      // the stack has grown.
      int local = 0;
      menuStack.push_back(&local);
      menuHeap.push_back(testing::gameHeapInUse(host));
      ++menus;
      std::string key = "s";
      if (!plan_.menuKeys.empty()) {
        key = plan_.menuKeys.front();
        plan_.menuKeys.pop_front();
      }
      host.press(key);
    } else if (textAt(screen, 11, 36, 7) == "(F)acil" && textAt(screen, 12, 36, 8) == "(N)ormal") {
      host.press(plan_.difficulty);
    } else if (textAt(screen, 12, 30, 19) == "Saltar intro? (S/N)") {
      host.press("s");
      ++games_;
    } else if (playing) {
      play(host, screen, firstFrame);
    }
  }

  void play(host::SimHost& host, const console::Screen& screen, bool firstFrame) {
    if (firstFrame) livesAtFirstFrame.push_back(textAt(screen, 2, 76, 3));
    const bool playOut = plan_.playOutEvery > 0 && games_ % plan_.playOutEvery == 0;
    if (firstFrame && plan_.escapeAtFirstFrame && !playOut) {
      host.press("\x1b");
      return;
    }
    const bool level16 = textAt(screen, 1, 76, 4) == " 16 ";
    const int enemy = visibleOnRow(screen, 1, 'X', -1);
    // A ship in red is a hit (but for the red enemy of level 4): play is over, and a key
    // pressed now would wait for the screens after it, the main menu among them.
    const bool enemyHit = enemy != 0 && screen.cell(1, enemy).attribute.foreground == 4 &&
                          textAt(screen, 1, 76, 3) != " 4 ";
    if (enemyHit || visibleOnRow(screen, 23, 'W', 4) != 0) return;
    if (level16 && enemy != 0) ++visibleEnemiesAtLevel16;
    if (enemy != 0) {
      target_ = enemy;
    } else if (const int shot = enemyShotColumn(screen)) {
      target_ = shot;
    }
    // The ship is missing for the rest of a frame in which it moved or fired, so the bot
    // also keeps count of its column: a key it pressed has acted once the buffer is empty.
    if (const int seen = visibleOnRow(screen, 23, 'W', 9)) player_ = seen;
    if (player_ < target_ && (plan_.fires || plan_.chases)) {
      host.press("s");
      ++player_;
    } else if (player_ > target_ && (plan_.fires || plan_.chases)) {
      host.press("a");
      --player_;
    } else if (player_ == target_ && plan_.fires) {
      host.press("k");
    }
  }

  SimGame& sim_;
  Plan plan_;
  int target_ = 45;
  int player_ = 40;
  int games_ = 0;
  bool lifeLostShown_ = false;
  bool gameOverShown_ = false;
  bool victoryShown_ = false;
  bool playing_ = false;
};

struct VictoryCase {
  const char* name;
  std::string difficulty;
  float startLives;
  float enemyDelayAtTheEnd;
  console::TimeOfDay startTime;
};

void PrintTo(const VictoryCase& c, std::ostream* os) {
  *os << c.name;
}

class BotWins : public ::testing::TestWithParam<VictoryCase> {};

// From the main menu through all 16 levels to the victory and back, then out with "s". The
// play is re-seeded from the clock, so each game is fixed by its time of day; the bot can lose
// (about one life in ten kills), and these are times at which it wins.
TEST_P(BotWins, AFullGameAtEachDifficulty) {
  const VictoryCase& c = GetParam();
  SimGame sim({.start = c.startTime});
  sim.host.setTimeLimit(4LL * 3600 * SimGame::kSecond);
  Bot bot(sim, {{"d", "j", "s"}, c.difficulty});

  EXPECT_EQ(runGame(sim.game), 0);
  EXPECT_EQ(bot.victories, 1);
  EXPECT_EQ(bot.gameOvers, 0);
  EXPECT_EQ(bot.menus, 3);
  EXPECT_EQ(bot.visibleEnemiesAtLevel16, 0);
  EXPECT_EQ(sim.game.state.level, 16);
  EXPECT_EQ(sim.game.state.score, 75);
  // Three bonus lives, less one for every life-lost screen.
  EXPECT_EQ(sim.game.state.lives, c.startLives + 3 - static_cast<float>(bot.lifeLostScreens));
  EXPECT_EQ(sim.game.state.enemyDelay, c.enemyDelayAtTheEnd);
  ASSERT_EQ(bot.livesAtFirstFrame.size(), static_cast<std::size_t>(16 + bot.lifeLostScreens));
  EXPECT_EQ(bot.livesAtFirstFrame.front(), " " + std::to_string(int(c.startLives)) + " ");
  testing::Picture farewell;
  farewell.place(12, 25, "!Gracias Por Jugar DOZUZA KRV!", 30);
  EXPECT_TRUE(testing::looksLike(sim.con.screen(), farewell));
}

INSTANTIATE_TEST_SUITE_P(Difficulties, BotWins,
                         ::testing::Values(VictoryCase{"Facil", "f", 4, 20000, {9, 30, 0, 0}},
                                           VictoryCase{"Normal", "n", 3, 7000, {14, 5, 7, 20}},
                                           VictoryCase{"Dificil", "d", 2, 7000, {23, 5, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GameScenario, ABotThatNeverFiresLosesEveryLife) {
  SimGame sim({.start = {8, 0, 0, 0}});
  sim.host.setTimeLimit(10LL * 3600 * SimGame::kSecond);
  Bot bot(sim, {{"j", "s"}, "f", /*fires=*/false, /*chases=*/false});

  EXPECT_EQ(runGame(sim.game), 0);
  EXPECT_EQ(bot.lifeLostScreens, 3);
  EXPECT_EQ(bot.gameOvers, 1);
  EXPECT_EQ(bot.menus, 2);
  EXPECT_EQ(sim.game.state.lives, 0);
  EXPECT_EQ(sim.game.state.score, 0);
  EXPECT_EQ(sim.game.state.level, 1);
}

// The original began a game after a game over with the 0 lives the game over left; each
// game now starts with the lives of the difficulty chosen.
TEST(GameScenario, TheGameAfterAGameOverStartsWithThePresetsLives) {
  SimGame sim({.start = {17, 20, 0, 0}});
  sim.host.setTimeLimit(10LL * 3600 * SimGame::kSecond);
  // It stands still: a move pressed in the frame of the last hit would wait for the menu.
  Bot bot(sim, {{"d", "j", "j", "s"}, "n", /*fires=*/false, /*chases=*/false});

  EXPECT_EQ(runGame(sim.game), 0);
  EXPECT_EQ(bot.gameOvers, 2);
  EXPECT_EQ(bot.lifeLostScreens, 4);
  ASSERT_EQ(bot.livesAtFirstFrame.size(), 6U);
  EXPECT_EQ(bot.livesAtFirstFrame[0], " 3 ");
  EXPECT_EQ(bot.livesAtFirstFrame[3], " 3 ");  // the first frame of the second game
}

TEST(GameScenario, EscapeGoesBackToTheMenuAndKeepsTheGame) {
  SimGame sim;
  sim.host.setTimeLimit(3600 * SimGame::kSecond);
  Bot::Plan plan{{"j", "s"}, "f"};
  plan.escapeAtFirstFrame = true;
  Bot bot(sim, plan);

  EXPECT_EQ(runGame(sim.game), 0);
  EXPECT_EQ(bot.menus, 2);
  EXPECT_EQ(bot.livesAtFirstFrame.size(), 1U);
  EXPECT_EQ(sim.game.state.lives, 4);
  EXPECT_EQ(sim.game.state.level, 1);
  EXPECT_EQ(sim.game.state.score, 0);
}

// A thousand games in one run, most of them left with Escape at once and every twentieth
// lost to the last life: each returns to the same menu loop, so the stack is where it was and the
// heap has not grown.
TEST(GameScenario, AThousandGamesLeaveStackAndHeapFlat) {
  constexpr int kGames = 1000;
  constexpr int kPlayedOut = 20;
  SimGame sim({.start = {10, 0, 0, 0}, .logSound = false});
  sim.host.setTimeLimit(1000LL * 3600 * SimGame::kSecond);
  Bot::Plan plan{{"d"}, "d", /*fires=*/false, /*chases=*/false};
  plan.escapeAtFirstFrame = true;
  plan.playOutEvery = kPlayedOut;
  for (int game = 0; game < kGames; ++game) plan.menuKeys.push_back("j");
  plan.menuKeys.push_back("s");
  Bot bot(sim, plan);
  bot.reserve(4 * kGames);

  EXPECT_EQ(runGame(sim.game), 0);
  EXPECT_EQ(bot.gameOvers, kGames / kPlayedOut);
  ASSERT_EQ(bot.menus, kGames + 2);
  for (int menu = 1; menu < bot.menus; ++menu) {
    ASSERT_EQ(bot.menuStack[static_cast<std::size_t>(menu)], bot.menuStack.front())
        << "menu " << menu;
  }
  // Measured from the 50th menu, once every screen has been through more than once.
  const auto early = static_cast<std::int64_t>(bot.menuHeap[50]);
  const auto late = static_cast<std::int64_t>(bot.menuHeap.back());
  EXPECT_LT(late - early, 16 * 1024);
}

}  // namespace
}  // namespace krv::game
