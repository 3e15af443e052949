#pragma once

// A whole game as a player would play it, through the pane: the first menu heard out, a new
// game with the intro skipped, play at level 1 with shots (each rings the bell) until the
// enemy's shot takes a life (its explosion and the life-lost tune), then play until the enemy
// is destroyed (its explosion and the level-up tune; a new game first if the last life goes
// before), back to the menu and out. The enemy moves at random, so the bot reads the screen
// and follows it.

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "console/result.h"
#include "support/harness/tmux.h"

namespace krv::e2e {

inline bool playShownIn(const Pane& p) {
  return p.text(1, 70, 4) == "Nvl:" && p.find(23, "W").has_value();
}

// What to do at the bot's next look at the play field.
enum class Aim {
  beHit,    // stand under the enemy, firing only where the shot cannot hit
  destroy,  // stand under the enemy and fire
};

// How a spell of play ended.
enum class Played {
  done,      // what it played for showed
  lost,      // the last life went: the game is over and goes back to the menu
  timedOut,  // neither came in time
};

// Plays until `done` shows, the game is lost or `limit` passes.
inline Played playUntil(const TmuxSession& session, Aim aim, const std::string& done,
                        std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int looks = 0;
  while (std::chrono::steady_clock::now() < end) {
    const Pane p = session.capture();
    if (p.contains(done)) return Played::done;
    if (p.contains("Perdiste!")) return Played::lost;
    const auto enemy = p.find(1, "X");
    const auto player = p.find(23, "W");
    if (enemy && player && playShownIn(p)) {
      const int apart = *enemy - *player;
      // The enemy moves after the key is read, one column or none: one column apart is as
      // good a chance as none.
      if (aim == Aim::destroy && std::abs(apart) <= 1) {
        session.sendKeys({"k"});
      } else if (aim == Aim::beHit && std::abs(apart) >= 4 && ++looks % 4 == 0) {
        // The bell of a shot that cannot hit: the enemy moves one column a frame.
        session.sendKeys({"k"});
      } else if (apart != 0) {
        session.sendKeys({apart > 0 ? "s" : "a"});
      }
    }
    // About one frame: a key a frame is all the game reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(220));
  }
  return Played::timedOut;
}

// Plays the game described above in `session`, whose pane runs krv; done once the game has
// been left from the menu, else the failure says what did not come.
inline console::Result<void> playScriptedGame(const TmuxSession& session) {
  using namespace std::chrono_literals;
  auto menu = [&] {
    return session.waitForText(23, 32, "ZEM SOFTWARE 2006", 30s).text(23, 32, 17) ==
           "ZEM SOFTWARE 2006";
  };
  // From the menu, heard out, to play at level 1.
  auto newGame = [&]() -> console::Result<void> {
    if (!menu()) return console::Failure{"the menu"};
    std::this_thread::sleep_for(2500ms);  // its tune
    session.sendKeys({"j"});
    if (!session.waitForText(12, 30, "Saltar intro? (S/N)").contains("Saltar intro")) {
      return console::Failure{"the intro's question"};
    }
    session.sendKeys({"s"});
    if (!playShownIn(session.waitFor(playShownIn, 30s))) return console::Failure{"play"};
    return {};
  };
  KRV_TRY(newGame());
  if (playUntil(session, Aim::beHit, "Numero de vida", 120s) != Played::done) {
    return console::Failure{"a lost life"};
  }
  std::this_thread::sleep_for(500ms);
  if (!playShownIn(session.waitFor(playShownIn, 30s))) {
    return console::Failure{"play after the lost life"};
  }
  // Standing under the enemy to fire, the bot takes its shots too: on a busy machine, where
  // the bot sees the field late, that may cost the last life. Its game is then over (its
  // tune heard out) and the bot plays a new one, as a player would.
  constexpr int kGames = 3;
  Played destroyed = Played::lost;
  for (int game = 0; game < kGames && destroyed == Played::lost; ++game) {
    if (game > 0) KRV_TRY(newGame());
    destroyed = playUntil(session, Aim::destroy, "DERROTADA", 120s);
  }
  if (destroyed != Played::done) return console::Failure{"the enemy destroyed"};
  if (!playShownIn(session.waitFor(playShownIn, 30s))) return console::Failure{"play at level 2"};
  std::this_thread::sleep_for(1s);
  session.sendKeys({"Escape"});
  if (!menu()) return console::Failure{"the menu after play"};
  std::this_thread::sleep_for(2500ms);
  session.sendKeys({"s"});
  if (!session.waitForFile("status", 20s)) return console::Failure{"the end of the game"};
  return {};
}

}  // namespace krv::e2e
