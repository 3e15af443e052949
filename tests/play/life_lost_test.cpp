#include "play/life_lost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "play/play_loop.h"
#include "play_support.h"

namespace krv::testing {
namespace {

// The life-lost tune: C, D sharp and D of octave 2, B of octave 1.
constexpr int kC2 = 262, kDs2 = 311, kD2 = 294, kB1 = 247;
const std::vector<int> kLifeLostNotes = {kC2, kC2, kC2, kC2, kDs2, kD2, kD2, kC2, kC2, kB1, kC2};
// The game-over tune: G, G sharp, F, F sharp, E, a rest, A sharp and G of octave 2.
const std::vector<int> kGameOverNotes = {392, 415, 349, 370, 330, 0, 466, 392};

struct HitRun {
  HitRun(float lives, float level, float score) {
    newGame(st);
    st.lives = lives;
    st.level = level;
    st.score = score;
    st.enemyDelay = 15000;
    sim.host.setTimeLimit(120 * SimGame::kSecond);
    sim.host.setReactor([this](host::SimHost&, const console::Screen& s) {
      for (int row = 1; row <= 25; ++row) seen += s.rowText(row) + "\n";
    });
  }

  [[nodiscard]] bool everShown(const std::string& text) const {
    return seen.find(text) != std::string::npos;
  }

  SimGame sim;
  game::GameState& st = sim.game.state;
  std::string seen;
};

TEST(LifeLost, ShowsTheLivesLeftAndPlayGoesOnAtTheSameLevel) {
  // On level 16 too: the final ship is not announced again.
  for (float level : {1.0F, 7.0F, 16.0F}) {
    SCOPED_TRACE(level);
    HitRun run(4, level, 30);

    EXPECT_TRUE(game::onPlayerHit(run.sim.game));

    EXPECT_EQ(run.st.lives, 3);
    EXPECT_EQ(run.st.level, level);
    EXPECT_EQ(run.st.score, 30);
    EXPECT_EQ(run.st.enemyDelay, 15000);
    const console::Screen& screen = run.sim.con.screen();
    EXPECT_EQ(screen.rowText(12), rowOf({{32, "Numero de vida:"}, {48, " 3 "}}));
    EXPECT_EQ(screenColours(screen)[11], paintedRow({{32, "999999.99.99999"}, {49, "9"}}));
    for (int row : {1, 11, 13, 25}) EXPECT_EQ(screen.rowText(row), std::string(80, ' ')) << row;
    EXPECT_FALSE(run.everShown("NAVE"));
    EXPECT_FALSE(run.everShown("Perdiste!"));
    letSoundEnd(run.sim);
    EXPECT_EQ(notesPlayed(run.sim.sound), kLifeLostNotes);
  }
}

TEST(LifeLost, KeyDuringThePauseEndsItAndWaitsForTheRestartedLevel) {
  HitRun run(3, 2, 5);
  // The foreground tune holds the program for about 4.1 seconds; the 1-second pause follows.
  const console::Nanos press = 4600 * SimGame::kMillisecond;
  run.sim.host.pressAt(press, "\x1b");

  EXPECT_TRUE(game::onPlayerHit(run.sim.game));

  EXPECT_EQ(run.sim.host.now(), press);
  game::startLevel(run.sim.game);
  EXPECT_EQ(game::runPlayLoop(run.sim.game), game::PlayResult::escapePressed);
  EXPECT_EQ(run.st.lives, 2);
}

TEST(GameOver, LastLifeGoesStraightToTheGameOverScreen) {
  // A game begun with no lives left ends on its first hit as well.
  struct Case {
    float lives;
    float score;
    const char* scoreText;
  };
  for (const Case& c :
       {Case{1, 35, " 35 "}, Case{1, 0, " 0 "}, Case{1, 75, " 75 "}, Case{0, 10, " 10 "}}) {
    SCOPED_TRACE(std::to_string(c.lives) + " lives, score " + std::to_string(c.score));
    HitRun run(c.lives, 4, c.score);

    EXPECT_FALSE(game::onPlayerHit(run.sim.game));

    EXPECT_EQ(run.st.lives, c.lives - 1);
    EXPECT_FALSE(run.everShown("Numero de vida:"));
    const console::Screen& screen = run.sim.con.screen();
    const auto colours = screenColours(screen);
    EXPECT_EQ(screen.rowText(10), rowOf({{36, "Perdiste!"}}));
    EXPECT_EQ(colours[9], paintedRow({{36, "fffffffff"}}));
    // The score's blank takes the second of the two blanks after the colon.
    EXPECT_EQ(screen.rowText(12), rowOf({{36, "Puntos: "}, {43, c.scoreText}}));
    EXPECT_EQ(colours[11].substr(35, 7), "8888888");
    EXPECT_EQ(screen.cell(12, 44).attribute.foreground, 8);
    EXPECT_EQ(screen.rowText(14), rowOf({{31, "Gracias por Jugar!"}}));
    EXPECT_TRUE(shows(screen, 14, 31, 'G', 14, true));
    for (int row : {1, 9, 11, 13, 15, 25}) {
      EXPECT_EQ(screen.rowText(row), std::string(80, ' ')) << row;
    }
    // A bell after the first pause, after "Perdiste!", after the score and after the tune.
    EXPECT_EQ(run.sim.host.bells().size(), 4U);
    letSoundEnd(run.sim);
    EXPECT_EQ(notesPlayed(run.sim.sound), kGameOverNotes);
  }
}

TEST(GameOver, LastBellWaitsForTheWholeTuneInTheBackground) {
  HitRun run(1, 12, 55);
  run.sim.con.playMusic("MB");

  EXPECT_FALSE(game::onPlayerHit(run.sim.game));

  EXPECT_EQ(run.sim.con.musicState().mode, console::MusicMode::background);
  ASSERT_EQ(run.sim.host.bells().size(), 4U);
  bool idle = false;
  run.sim.engine.withPlayer([&](console::Player& p) { idle = p.idle(); });
  EXPECT_TRUE(idle);
  EXPECT_EQ(run.sim.host.bells().back(), run.sim.host.now());
}

}  // namespace
}  // namespace krv::testing
