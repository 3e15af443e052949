#include "play/shots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "console/timing.h"
#include "play_support.h"

namespace krv::testing {
namespace {

// Both ships where the frame drew them, and the screen at the first wait of the game, which
// is the shot's own counted wait when nothing else sounds.
struct ShotRun {
  ShotRun(float playerCol, float enemyCol) {
    newGame(st);
    st.enemyRow = 1;
    st.playerCol = playerCol;
    st.enemyCol = enemyCol;
    sim.con.clearScreen();
    sim.con.setCursor(1, static_cast<int>(enemyCol));
    sim.con.setColor(1);
    sim.con.printText("X");
    sim.con.setCursor(23, static_cast<int>(playerCol));
    sim.con.setColor(9);
    sim.con.printText("W");
    sim.host.setReactor([this](host::SimHost& h, const console::Screen& s) {
      if (!shown) {
        shown = s;
        shownAt = h.now();
      }
    });
  }

  // The tones of the explosion, once all sound has played.
  std::vector<console::Player::Segment> tones() {
    letSoundEnd(sim);
    std::vector<console::Player::Segment> t;
    for (const auto& s : sim.sound.entriesStarted()) {
      if (s.frequency != 0) t.push_back(s);
    }
    return t;
  }

  SimGame sim;
  game::GameState& st = sim.game.state;
  std::optional<console::Screen> shown;
  console::Nanos shownAt = -1;
};

struct ShotCase {
  float playerCol;
  float enemyCol;
  bool hit;
};

TEST(PlayerShot, DrawsItsColumnFromTheShipUpToRowTwo) {
  for (const ShotCase& c : {ShotCase{30, 30, true}, ShotCase{30, 31, false}, ShotCase{1, 2, false},
                            ShotCase{80, 79, false}}) {
    SCOPED_TRACE(std::to_string(c.playerCol) + " at " + std::to_string(c.enemyCol));
    ShotRun run(c.playerCol, c.enemyCol);
    const int col = static_cast<int>(c.playerCol);
    const int enemy = static_cast<int>(c.enemyCol);

    EXPECT_EQ(game::playerShot(run.sim.game), c.hit);

    ASSERT_TRUE(run.shown);
    EXPECT_EQ(run.sim.host.bells().size(), 1U);
    EXPECT_EQ(run.sim.host.bells().front(), 0);
    // The dots cover the ship's own cell; row 1 and the enemy on it are left alone.
    for (int row = 2; row <= 23; ++row) EXPECT_TRUE(shows(*run.shown, row, col, '.', 15)) << row;
    EXPECT_TRUE(shows(*run.shown, 1, enemy, 'X', 1));
    if (!c.hit) {
      EXPECT_EQ(run.shown->cell(1, col).character, ' ');
    }
    // The wait is the same at every difficulty; a miss returns as soon as it is over.
    if (!c.hit) {
      EXPECT_EQ(run.sim.host.now(), 10000 * console::kDelayUnit);
    }

    const console::Screen& after = run.sim.con.screen();
    for (int row = 2; row <= 23; ++row) EXPECT_TRUE(erasedWith(after, row, col, '.')) << row;
    EXPECT_TRUE(shows(after, 1, enemy, 'X', c.hit ? 4 : 1));
    EXPECT_EQ(run.tones().size(), c.hit ? 615U : 0U);
  }
}

TEST(EnemyShot, DrawsItsColumnFromTheEnemyDownToThePlayersRow) {
  for (const ShotCase& c :
       {ShotCase{45, 45, true}, ShotCase{44, 45, false}, ShotCase{40, 79, false}}) {
    SCOPED_TRACE(std::to_string(c.playerCol) + " under " + std::to_string(c.enemyCol));
    ShotRun run(c.playerCol, c.enemyCol);
    const int col = static_cast<int>(c.enemyCol);
    const int player = static_cast<int>(c.playerCol);

    EXPECT_EQ(game::enemyShot(run.sim.game), c.hit);

    ASSERT_TRUE(run.shown);
    EXPECT_EQ(run.sim.host.bells().size(), 1U);
    // The first dot covers the enemy itself; the last crosses the player's row.
    for (int row = 1; row <= 23; ++row) EXPECT_TRUE(shows(*run.shown, row, col, '.', 15)) << row;
    if (!c.hit) {
      EXPECT_TRUE(shows(*run.shown, 23, player, 'W', 9));
    }

    const console::Screen& after = run.sim.con.screen();
    for (int row = 1; row <= 23; ++row) {
      if (c.hit && row == 23) continue;
      EXPECT_TRUE(erasedWith(after, row, col, '.')) << row;
    }
    EXPECT_TRUE(shows(after, 23, player, 'W', c.hit ? 4 : 9));
    EXPECT_EQ(run.tones().size(), c.hit ? 615U : 0U);
  }
}

TEST(EnemyShot, StaysUpForTheEnemyShotDelayAndNeverTooShortToSee) {
  const struct {
    float delay;
    console::Nanos shownFor;
  } cases[] = {{10000.0F, 10000 * console::kDelayUnit},
               {9000.0F, 9000 * console::kDelayUnit},
               // The hard preset's 1585 units are 15.85 ms, under one refresh of a display.
               {1585.0F, console::kShortestShown}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    ShotRun run(40, 45);
    run.st.enemyShotDelay = c.delay;
    std::vector<console::Nanos> waits;
    run.sim.host.setReactor([&](host::SimHost& h, const console::Screen& s) {
      if (s.cell(12, 45).character == '.' && s.cell(12, 45).attribute.foreground == 15) {
        waits.push_back(h.now());
      }
    });
    EXPECT_FALSE(game::enemyShot(run.sim.game));
    // One wait with the column up, from the start; it is erased as soon as the wait is over.
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.front(), 0);
    EXPECT_EQ(run.sim.host.now(), c.shownFor);
    EXPECT_TRUE(erasedWith(run.sim.con.screen(), 12, 45, '.'));
  }
}

TEST(PlayerShot, WaitsAtItsBellForBackgroundMusic) {
  ShotRun run(30, 45);
  std::vector<std::pair<console::Nanos, bool>> dotsAtWaits;
  run.sim.host.setReactor([&](host::SimHost& h, const console::Screen& s) {
    dotsAtWaits.emplace_back(h.now(), s.cell(22, 30).character == '.');
  });
  // A quarter note at tempo 120 and its gap: 262 + 37 sound ticks.
  run.sim.con.playMusic("MB L4 c");

  EXPECT_FALSE(game::playerShot(run.sim.game));

  ASSERT_EQ(run.sim.host.bells().size(), 1U);
  const console::Nanos bell = run.sim.host.bells().front();
  EXPECT_GE(bell, console::soundTickStart(299));
  EXPECT_LE(bell, console::soundTickStart(301));
  for (const auto& [at, dots] : dotsAtWaits) {
    if (at < bell) {
      EXPECT_FALSE(dots) << at;
    }
  }
  EXPECT_EQ(run.sim.host.now(), bell + 10000 * console::kDelayUnit);
}

TEST(Explosion, PlaysSixHundredFifteenShortRandomTones) {
  SimGame sim({.randomState = 0x3A5C17});

  game::playExplosion(sim.game);
  letSoundEnd(sim);

  const std::vector<console::Player::Segment> tones = sim.sound.entriesPlayed();
  ASSERT_EQ(tones.size(), 615U);
  // One draw per tone, in order: 15 sweeps of t = 850 down to 810, each tone
  // round(u * 100 + t / 10 + 30) Hz for a tenth of a pause tick, which is 3 sound ticks.
  Lcg g(0x3A5C17);
  std::size_t i = 0;
  for (int sweep = 0; sweep < 15; ++sweep) {
    for (int t = 850; t >= 810; --t, ++i) {
      const double u = g.unit();
      EXPECT_EQ(tones[i].frequency, static_cast<int>(std::nearbyint(u * 100 + t / 10.0 + 30))) << i;
      EXPECT_EQ(tones[i].ticks, 3) << i;
    }
  }
  EXPECT_EQ(sim.con.random().state(), g.state());
  const auto [low, high] =
      std::minmax_element(tones.begin(), tones.end(),
                          [](const auto& a, const auto& b) { return a.frequency < b.frequency; });
  EXPECT_GE(low->frequency, 111);
  EXPECT_LE(high->frequency, 215);
}

}  // namespace
}  // namespace krv::testing
