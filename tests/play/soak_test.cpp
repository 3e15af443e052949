#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "console/illegal_function_call.h"
#include "shell/game.h"
#include "support/heap.h"
#include "support/sim_game.h"

namespace krv::game {
namespace {

using testing::SimGame;

// Compares cell by cell: the reactor runs at every wait of a long run and must not allocate.
bool shows(const console::Screen& screen, int row, int column, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (screen.cell(row, column + static_cast<int>(i)).character !=
        static_cast<std::uint8_t>(text[i])) {
      return false;
    }
  }
  return true;
}

enum class Where { mainMenu, difficultyMenu, introPrompt, instructions, play, elsewhere };

Where whereIs(const console::Screen& screen) {
  if (shows(screen, 23, 32, "ZEM SOFTWARE 2006")) return Where::mainMenu;
  if (shows(screen, 11, 36, "(F)acil") && shows(screen, 12, 36, "(N)ormal")) {
    return Where::difficultyMenu;
  }
  if (shows(screen, 12, 30, "Saltar intro? (S/N)")) return Where::introPrompt;
  if (shows(screen, 5, 34, "Izquierda: a")) return Where::instructions;
  // A star or a shot column may cover a letter or two of the label.
  constexpr std::string_view kLabel = "vida:";
  int same = 0;
  for (int i = 0; i < 5; ++i)
    same += screen.cell(2, 70 + i).character == static_cast<unsigned char>(kLabel[i]);
  return same >= 3 ? Where::play : Where::elsewhere;
}

bool whole(float x) {
  return std::isfinite(x) && std::floor(x) == x;
}

// The difficulty settings a new game starts from.
struct Preset {
  char key;  // '\0' for the start-up values, before any choice
  float lives;
  float enemyShotDelay;
};
constexpr Preset kStartup{'\0', 4, 10000};
constexpr std::array<Preset, 3> kPresets{{{'f', 0, 10000}, {'n', 3, 9000}, {'d', 2, 1585}}};

// The value of a field at one wait of the game.
struct Seen {
  float lives = 0;
  float level = 0;
  float score = 0;
};

// Plays a long run from the main menu: random keys in most games, a bot that lines up under
// the enemy and fires in some, and the menus answered to start games and change the
// difficulty. At every wait of the game it checks the state record against the rules of play.
class SoakPlayer {
 public:
  SoakPlayer(SimGame& sim, int games, int botEvery, std::uint32_t seed)
      : sim_(sim), games_(games), botEvery_(botEvery), rng_(seed) {
    sim_.host.setReactor(
        [this](host::SimHost& host, const console::Screen& screen) { react(host, screen); });
  }

  int gamesStarted = 0;
  int botGames = 0;
  int victories = 0;
  int gameOvers = 0;
  int livesLost = 0;
  int bonusLives = 0;
  int levelsWon = 0;
  int escapes = 0;
  int fullIntros = 0;
  int instructionScreens = 0;
  std::int64_t playWaits = 0;
  std::int64_t playerAtAnEdge = 0;
  std::int64_t enemyAtAnEdge = 0;
  std::array<int, 4> gamesByPreset{};  // start-up, f, n, d
  std::size_t heapAfterEarlyGames = 0;
  std::size_t heapAtTheEnd = 0;
  int heapSampleGame = 100;
  int violations = 0;
  std::string firstViolation;

 private:
  void violated(const std::string& what) {
    if (violations++ == 0) {
      firstViolation = "game " + std::to_string(gamesStarted) + ": " + what;
    }
  }

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::size_t gameHeap() { return testing::gameHeapInUse(sim_.host); }

  void react(host::SimHost& host, const console::Screen& screen) {
    const Where where = whereIs(screen);
    if (inGame_) checkState(where, screen);
    if (where == Where::mainMenu && inGame_) endGame();
    // Press only once the last key has been taken, or the waits would never run out.
    if (!sim_.con.keys().empty()) return;
    switch (where) {
      case Where::mainMenu:
        onMainMenu(host);
        break;
      case Where::difficultyMenu:
        onDifficultyMenu(host);
        break;
      case Where::introPrompt:
        onIntroPrompt(host);
        break;
      case Where::instructions:
        // Any key at all ends it and is not passed on: a leftover "s" would end the run.
        host.press(below(2) == 0 ? "s" : "j");
        ++instructionScreens;
        break;
      case Where::play:
        onPlay(host);
        break;
      case Where::elsewhere:
        break;
    }
  }

  void onMainMenu(host::SimHost& host) {
    if (gamesStarted == heapSampleGame && heapAfterEarlyGames == 0) {
      heapAfterEarlyGames = gameHeap();
    }
    if (gamesStarted == games_) {
      heapAtTheEnd = gameHeap();
      host.press("s");
      return;
    }
    const int roll = below(40);
    if (roll < 5) {
      host.press("d");
    } else if (roll == 5) {
      host.press("i");
    } else if (roll == 6) {
      host.press(below(2) == 0 ? "J" : "k");  // dropped; the menu waits on
    } else {
      host.press("j");
      menuStartedGame_ = true;
    }
  }

  void onDifficultyMenu(host::SimHost& host) {
    if (below(6) == 0) {
      host.press(below(2) == 0 ? "F" : "x");  // dropped
      return;
    }
    const Preset& chosen = kPresets[static_cast<std::size_t>(below(3))];
    host.press(std::string(1, chosen.key));
    presetIndex_ = 1 + static_cast<int>(&chosen - kPresets.data());
    preset_.key = chosen.key;
    preset_.enemyShotDelay = chosen.enemyShotDelay;
    // The easy preset keeps whatever count is in force.
    if (chosen.lives > 0) preset_.lives = chosen.lives;
  }

  void onIntroPrompt(host::SimHost& host) {
    if (menuStartedGame_) beginGame();
    const int roll = below(40);
    if (roll < 4) {
      host.press(roll < 2 ? "S" : "N");  // the capitals the prompt shows do not answer it
    } else if (roll == 4) {
      host.press("n");
      ++fullIntros;
    } else {
      host.press("s");
    }
  }

  void beginGame() {
    menuStartedGame_ = false;
    inGame_ = true;
    ++gamesStarted;
    ++gamesByPreset[static_cast<std::size_t>(presetIndex_)];
    botGame_ = botEvery_ > 0 && gamesStarted % botEvery_ == 0;
    botGames += botGame_ ? 1 : 0;
    sawGameOver_ = sawVictory_ = false;
    waitsThisGame_ = 0;
    // Most random games are short, so that a thousand of them fit in a test run; some run
    // long enough to lose lives and win levels. A player who keeps to one edge can neither
    // hit nor be hit, so the enemy roams until it meets its own edges too.
    const int kind = below(20);
    edge_ = Edge::none;
    if (kind < 13) {
      waitBudget_ = 1 + below(60);
    } else if (kind < 17) {
      waitBudget_ = 60 + below(600);
    } else if (kind < 18) {
      waitBudget_ = 600 + below(4000);
    } else {
      edge_ = kind == 18 ? Edge::left : Edge::right;
      waitBudget_ = 1000 + below(2000);
    }
    if (botGame_) waitBudget_ = 200'000;

    const GameState& s = sim_.game.state;
    if (s.level != 1 || s.score != 0 || s.enemyDelay != 20000) {
      violated("a new game starts at level " + std::to_string(s.level) + ", score " +
               std::to_string(s.score) + ", enemy delay " + std::to_string(s.enemyDelay));
    }
    if (s.lives != preset_.lives) {
      violated("a new game starts with " + std::to_string(s.lives) + " lives, not " +
               std::to_string(preset_.lives));
    }
    if (s.enemyShotDelay != preset_.enemyShotDelay) {
      violated("enemy shot delay " + std::to_string(s.enemyShotDelay));
    }
    last_ = {s.lives, s.level, s.score};
  }

  void endGame() {
    inGame_ = false;
    const GameState& s = sim_.game.state;
    if (s.lives == 0 && !sawGameOver_) violated("the last life went without a game over");
    if (sawGameOver_) ++gameOvers;
    if (sawVictory_) ++victories;
    if (!sawGameOver_ && !sawVictory_) ++escapes;
  }

  void checkState(Where where, const console::Screen& screen) {
    const GameState& s = sim_.game.state;
    if (!whole(s.lives) || !whole(s.level) || !whole(s.score) || !whole(s.playerCol) ||
        !whole(s.enemyCol)) {
      violated("a field holds no whole value");
    }
    if (s.level < 1 || s.level > 16) violated("level " + std::to_string(s.level));
    if (s.score < 0 || s.score > 75 || std::fmod(s.score, 5.0F) != 0 ||
        s.score != 5 * (s.level - 1)) {
      violated("score " + std::to_string(s.score) + " at level " + std::to_string(s.level));
    }
    if (s.score < last_.score) violated("the score went down");
    if (s.level != last_.level && s.level != last_.level + 1) violated("level jumped");
    if (s.lives < 0) violated("lives below 0");

    const bool levelUp = s.level == last_.level + 1;
    const bool bonusLevel = s.level == 3 || s.level == 5 || s.level == 10;
    const float change = s.lives - last_.lives;
    if (levelUp) ++levelsWon;
    if (levelUp && bonusLevel) {
      if (change != 1) violated("no bonus life at level " + std::to_string(s.level));
      ++bonusLives;
    } else if (change == -1) {
      ++livesLost;
      // A hit with lives left shows the count; the last one leads to the game over.
      if (s.lives > 0 && !shows(screen, 12, 32, "Numero de vida:")) {
        violated("a life went without the life-lost screen");
      }
      if (levelUp) violated("a life lost as the level rose");
    } else if (change != 0) {
      violated("lives went from " + std::to_string(last_.lives) + " to " + std::to_string(s.lives));
    }
    last_ = {s.lives, s.level, s.score};

    if (shows(screen, 10, 36, "Perdiste!")) sawGameOver_ = true;
    if (shows(screen, 12, 36, "!GANASTE!")) {
      sawVictory_ = true;
      if (s.level != 16 || s.score != 75) violated("a victory before the last level");
    }

    if (where != Where::play) return;
    ++playWaits;
    ++waitsThisGame_;
    if (s.playerCol < 1 || s.playerCol > 80) {
      violated("player in column " + std::to_string(s.playerCol));
    }
    if (s.enemyCol < 2 || s.enemyCol > 79) {
      violated("enemy in column " + std::to_string(s.enemyCol));
    }
    if (s.playerCol == 1 || s.playerCol == 80) ++playerAtAnEdge;
    if (s.enemyCol == 2 || s.enemyCol == 79) ++enemyAtAnEdge;
    if (s.enemyRow != 1) violated("enemy on row " + std::to_string(s.enemyRow));
  }

  // Keys pressed after the frame has read its key wait for the next frame. If this frame can
  // end the game, a move to the right would be left over for the main menu, where "s" leaves
  // the program: the enemy can still hit the last life (it moves one column before it fires),
  // or a shot in flight can hit the final ship.
  [[nodiscard]] bool gameMayEndInThisFrame() const {
    const GameState& s = sim_.game.state;
    const float apart = std::abs(s.enemyCol - s.playerCol);
    return (s.lives == 1 && apart <= 1) || (s.level == 16 && apart == 0);
  }

  void onPlay(host::SimHost& host) {
    if (waitsThisGame_ >= waitBudget_ || (!botGame_ && below(2000) == 0)) {
      host.press("\x1b");
      return;
    }
    std::string_view key;
    if (botGame_) {
      key = botKey();
    } else if (edge_ != Edge::none && below(4) != 0) {
      key = edge_ == Edge::left ? "a" : "s";
    } else {
      key = randomKey();
    }
    if (key == "s" && gameMayEndInThisFrame()) return;
    if (!key.empty()) host.press(std::string(key));
  }

  // Lines up under the enemy (the state says where it is, even the invisible one) and fires.
  [[nodiscard]] std::string_view botKey() const {
    const GameState& s = sim_.game.state;
    if (s.playerCol < s.enemyCol) return "s";
    if (s.playerCol > s.enemyCol) return "a";
    return "k";
  }

  std::string_view randomKey() {
    // Nothing, the game's keys, their capitals, Enter and an extended key (cursor up).
    static constexpr std::array<std::string_view, 11> kKeys{
        "", "", "", "a", "s", "k", "A", "S", "K", "\r", std::string_view("\0H", 2)};
    // A pull toward the enemy, so that random games also line up, hit and get hit.
    if (below(20) < 6) return botKey();
    return kKeys[static_cast<std::size_t>(below(static_cast<int>(kKeys.size())))];
  }

  enum class Edge { none, left, right };

  SimGame& sim_;
  const int games_;
  const int botEvery_;
  std::mt19937 rng_;
  Preset preset_ = kStartup;
  int presetIndex_ = 0;
  bool menuStartedGame_ = false;
  bool inGame_ = false;
  bool botGame_ = false;
  Edge edge_ = Edge::none;
  bool sawGameOver_ = false;
  bool sawVictory_ = false;
  int waitsThisGame_ = 0;
  int waitBudget_ = 0;
  Seen last_;
};

// A thousand games in one process: random keys at every frame, the menus answered at
// random (every difficulty, the instructions, the whole intro now and then), a bot playing
// every hundredth game. The state keeps the rules at every wait, no console call is ever out
// of range, and the heap is the same after the last game as after the hundredth.
TEST(Soak, AThousandGamesKeepTheRules) {
  constexpr int kGames = 1000;
  SimGame sim({.start = {11, 0, 0, 0}, .logSound = false});
  sim.host.setTimeLimit(10'000LL * 3600 * SimGame::kSecond);
  SoakPlayer player(sim, kGames, /*botEvery=*/100, /*seed=*/20060401);

  const auto started = std::chrono::steady_clock::now();
  int status = -1;
  try {
    status = runGame(sim.game);
  } catch (const console::IllegalFunctionCall& e) {
    FAIL() << "Illegal function call in game " << player.gamesStarted << ": " << e.what();
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);

  EXPECT_EQ(status, 0);
  EXPECT_EQ(player.gamesStarted, kGames);
  EXPECT_EQ(player.violations, 0) << player.firstViolation;
  // Every difficulty was played, and the run reached every way a game ends.
  for (std::size_t preset = 1; preset < player.gamesByPreset.size(); ++preset) {
    EXPECT_GT(player.gamesByPreset[preset], 0) << "preset " << preset;
  }
  EXPECT_GT(player.victories, 0);
  EXPECT_GT(player.gameOvers, 0);
  EXPECT_GT(player.escapes, 0);
  EXPECT_GT(player.bonusLives, 0);
  EXPECT_GT(player.livesLost, 0);
  EXPECT_GT(player.playerAtAnEdge, 0);
  EXPECT_GT(player.enemyAtAnEdge, 0);

  ASSERT_NE(player.heapAfterEarlyGames, 0U);
  const auto growth = static_cast<std::int64_t>(player.heapAtTheEnd) -
                      static_cast<std::int64_t>(player.heapAfterEarlyGames);
  EXPECT_LT(growth, 16 * 1024);

  std::printf(
      "[ soak     ] %d games (%d by the bot) in %lld ms: %lld waits in play (%lld with the player "
      "at an edge, %lld with the enemy), %d levels won, "
      "%d victories, %d game overs, %d escapes, %d lives lost, %d bonus lives, %d full "
      "intros, %d instruction screens; games by preset start-up/f/n/d %d/%d/%d/%d; heap "
      "%zu bytes after game %d, %zu at the end\n",
      player.gamesStarted, player.botGames, static_cast<long long>(took.count()),
      static_cast<long long>(player.playWaits), static_cast<long long>(player.playerAtAnEdge),
      static_cast<long long>(player.enemyAtAnEdge), player.levelsWon, player.victories,
      player.gameOvers, player.escapes, player.livesLost, player.bonusLives, player.fullIntros,
      player.instructionScreens, player.gamesByPreset[0], player.gamesByPreset[1],
      player.gamesByPreset[2], player.gamesByPreset[3], player.heapAfterEarlyGames,
      player.heapSampleGame, player.heapAtTheEnd);
}

}  // namespace
}  // namespace krv::game
