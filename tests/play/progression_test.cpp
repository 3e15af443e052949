#include "play/progression.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "play/play_loop.h"
#include "play_support.h"

namespace krv::testing {
namespace {

using console::MusicMode;

// Pitches of octaves 3 and 4 from the pitch table.
constexpr int kC4 = 1047, kD4 = 1175, kE4 = 1319, kF4 = 1397, kG4 = 1568, kC5 = 2093;
constexpr int kE3 = 659, kF3 = 699, kG3 = 784, kA3 = 880, kB3 = 988;
// The bonus tunes' n55, n50 and n54: F sharp, C sharp and F of octave 4.
constexpr int kN55 = 1480, kN50 = 1109, kN54 = 1397;

const std::vector<int> kLevelUpNotes = {kD4, kC4, kD4, kE4, kD4, kE4, kF4,
                                        kE4, kF4, kG4, 0,   kG4, kC5};
const std::vector<int> kFirstBonusNotes = {0, kN55, 0, kN50, kN50, 0, kN54, kN54, 0, kN55, 0};
const std::vector<int> kSecondBonusNotes = {kN55, 0, kN50, kN50, 0, kN54, kN54, 0, kN55};
const std::vector<int> kFinalShipNotes = {kE3, kE3, kG3, kE3, kE3, kA3, kE3, kE3,
                                          kB3, kE3, kE3, kG3, kE3, kE3, kF3, kE3};

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<int> times(const std::vector<int>& notes, int n) {
  std::vector<int> all;
  for (int i = 0; i < n; ++i) all = all + notes;
  return all;
}

struct ProgressionRun {
  explicit ProgressionRun(float level, float difficultyFlag = 0) {
    newGame(st);
    st.level = level;
    st.score = (level - 1) * 5;
    st.difficultyFlag = difficultyFlag;
    sim.host.setTimeLimit(600 * SimGame::kSecond);
  }

  SimGame sim;
  game::GameState& st = sim.game.state;
};

TEST(LevelUp, ShowsTheLevelUpScreenAndRaisesScoreAndLevel) {
  ProgressionRun run(1);

  EXPECT_EQ(game::onEnemyDestroyed(run.sim.game), game::LevelOutcome::nextLevel);

  EXPECT_EQ(run.st.score, 5);
  EXPECT_EQ(run.st.level, 2);
  EXPECT_EQ(run.st.lives, 4);
  EXPECT_EQ(run.st.enemyDelay, 20000);
  const auto text = screenText(run.sim.con.screen());
  const auto colours = screenColours(run.sim.con.screen());
  for (int row = 1; row <= 25; ++row) {
    const auto r = static_cast<std::size_t>(row - 1);
    if (row == 12) {
      EXPECT_EQ(text[r], rowOf({{28, "Nave enemiga DERROTADA!!"}}));
      EXPECT_EQ(colours[r], paintedRow({{28, "aaaa.aaaaaaa.aaaaaaaaaaa"}}));
    } else if (row == 13) {
      EXPECT_EQ(text[r], rowOf({{28, "Ahora al siguiente nivel!"}}));
      EXPECT_EQ(colours[r], paintedRow({{28, "aaaaa.aa.aaaaaaaaa.aaaaaa"}}));
    } else {
      EXPECT_EQ(text[r], std::string(80, ' ')) << row;
    }
  }
  letSoundEnd(run.sim);
  EXPECT_EQ(notesPlayed(run.sim.sound), kLevelUpNotes);
}

TEST(LevelUp, BonusLivesAndTheEnemysSpeedFollowTheNewLevel) {
  struct Case {
    float level;
    float difficultyFlag;
    float enemyDelay;  // before
    float livesGained;
    float enemyDelayAfter;
  };
  // Only the normal and hard presets speed the enemy up; the easy one keeps 20000 throughout.
  for (const Case& c :
       {Case{1, 1, 20000, 0, 20000}, Case{2, 1, 20000, 1, 17000}, Case{2, 0, 20000, 1, 20000},
        Case{3, 1, 17000, 0, 17000}, Case{4, 1, 17000, 1, 15000}, Case{4, 0, 20000, 1, 20000},
        Case{8, 1, 15000, 0, 15000}, Case{9, 1, 15000, 1, 10000}, Case{9, 0, 20000, 1, 20000},
        Case{10, 1, 10000, 0, 10000}, Case{14, 1, 10000, 0, 10000}, Case{15, 1, 10000, 0, 7000},
        Case{15, 0, 20000, 0, 20000}}) {
    SCOPED_TRACE("from level " + std::to_string(c.level) + " flag " +
                 std::to_string(c.difficultyFlag));
    ProgressionRun run(c.level, c.difficultyFlag);
    run.st.enemyDelay = c.enemyDelay;
    const float scoreBefore = run.st.score;

    EXPECT_EQ(game::onEnemyDestroyed(run.sim.game), game::LevelOutcome::nextLevel);

    EXPECT_EQ(run.st.level, c.level + 1);
    EXPECT_EQ(run.st.score, scoreBefore + 5);
    EXPECT_EQ(run.st.lives, 4 + c.livesGained);
    EXPECT_EQ(run.st.enemyDelay, c.enemyDelayAfter);
    // The bonus tunes follow the level-up tune and leave the music in the background.
    if (c.livesGained > 0) {
      EXPECT_EQ(run.sim.con.musicState().mode, MusicMode::background);
      letSoundEnd(run.sim);
      EXPECT_EQ(notesPlayed(run.sim.sound), kLevelUpNotes + kFirstBonusNotes + kSecondBonusNotes);
    } else {
      EXPECT_EQ(run.sim.con.musicState().mode, MusicMode::foreground);
    }
  }
}

TEST(LevelUp, KeyDuringThePauseEndsItAndWaitsForTheNextLevel) {
  ProgressionRun run(1);
  // The foreground level-up tune is over within 3 seconds; the 7-second pause follows it.
  run.sim.host.pressAt(5 * SimGame::kSecond, "\x1b");

  EXPECT_EQ(game::onEnemyDestroyed(run.sim.game), game::LevelOutcome::nextLevel);

  EXPECT_EQ(run.sim.host.now(), 5 * SimGame::kSecond);
  game::startLevel(run.sim.game);
  EXPECT_EQ(game::runPlayLoop(run.sim.game), game::PlayResult::escapePressed);
  EXPECT_EQ(run.st.level, 2);
}

TEST(FinalShip, IsAnnouncedOnReachingLevelSixteen) {
  ProgressionRun run(15, 1);
  run.st.enemyDelay = 10000;
  // Which of the three lines stood on the screen at each wait.
  std::vector<std::string> linesAtWaits;
  run.sim.host.setReactor([&](host::SimHost&, const console::Screen& s) {
    std::string lines;
    if (s.rowText(11).find("!!NAVE FINAL!!") != std::string::npos) lines += "11";
    if (s.rowText(12).find("INVISIBLE") != std::string::npos) lines += "12";
    if (s.rowText(13).find("Podras") != std::string::npos) lines += "13";
    if (linesAtWaits.empty() || linesAtWaits.back() != lines) linesAtWaits.push_back(lines);
  });

  EXPECT_EQ(game::onEnemyDestroyed(run.sim.game), game::LevelOutcome::nextLevel);

  EXPECT_EQ(run.st.level, 16);
  EXPECT_EQ(run.st.score, 75);
  EXPECT_EQ(run.st.enemyDelay, 7000);
  const console::Screen& screen = run.sim.con.screen();
  EXPECT_EQ(screen.rowText(11), rowOf({{33, "!!NAVE FINAL!!"}}));
  EXPECT_EQ(screen.rowText(12), rowOf({{18, "!!TE ENFRENTARAS CONTRA LA NAVE INVISIBLE!!"}}));
  EXPECT_EQ(screen.rowText(13), rowOf({{32, "Podras Vencerla?"}}));
  for (int row : {1, 10, 14, 25}) EXPECT_EQ(screen.rowText(row), std::string(80, ' ')) << row;
  EXPECT_TRUE(shows(screen, 11, 33, '!', 15));
  EXPECT_TRUE(shows(screen, 12, 18, '!', 4));
  // Colour 30: yellow, blinking.
  EXPECT_TRUE(shows(screen, 13, 32, 'P', 14, true));
  // In the foreground the tunes hold each line up before the next one comes.
  EXPECT_EQ(linesAtWaits, (std::vector<std::string>{"", "11", "1112", "111213"}));
  // The tune leaves its tempo for the tunes after it.
  EXPECT_EQ(run.sim.con.musicState().tempo, 125);
  letSoundEnd(run.sim);
  EXPECT_EQ(notesPlayed(run.sim.sound), kLevelUpNotes + times(kFinalShipNotes, 8));
}

TEST(Victory, DestroyingTheLastEnemyWinsAndBringsNoPoints) {
  ProgressionRun run(16, 1);
  run.st.lives = 5;
  run.st.enemyDelay = 7000;
  // Every game that reaches level 16 has played the bonus tunes' background switch.
  run.sim.con.playMusic("MB");
  // The last play screen, which the victory story is drawn over.
  run.sim.con.setCursor(20, 40);
  run.sim.con.printText("X");
  const auto before = screenText(run.sim.con.screen());
  const auto timeBefore = run.sim.host.now();

  EXPECT_EQ(game::onEnemyDestroyed(run.sim.game), game::LevelOutcome::gameWon);

  // No level-up screen, no pause and no tune: the story comes straight after the hit.
  EXPECT_EQ(screenText(run.sim.con.screen()), before);
  EXPECT_EQ(run.sim.host.now(), timeBefore);
  letSoundEnd(run.sim);
  EXPECT_TRUE(notesPlayed(run.sim.sound).empty());
  EXPECT_EQ(run.st.level, 16);
  EXPECT_EQ(run.st.score, 75);
  EXPECT_EQ(run.st.lives, 5);
  EXPECT_EQ(run.st.enemyDelay, 7000);
}

}  // namespace
}  // namespace krv::testing
