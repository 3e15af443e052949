#include "shell/game.h"

#include "play/life_lost.h"
#include "play/play_loop.h"
#include "play/progression.h"
#include "shell/instructions.h"
#include "shell/menus.h"
#include "story/intro.h"
#include "story/victory.h"

namespace krv::game {

namespace {

// One game, level after level and life after life, until it is lost, won or left with
// Escape. The original jumped back into the level start from the screens between levels;
// here each of them returns what follows, so a game is a loop and every way out of it comes
// back here, back to the main menu's loop. The won game's story runs over the last play
// screen, which nothing between the final hit and here has touched.
void playGame(Game& game) {
  for (;;) {
    startLevel(game);
    bool goesOn = false;
    switch (runPlayLoop(game)) {
      case PlayResult::enemyDestroyed:
        if (onEnemyDestroyed(game) == LevelOutcome::gameWon) {
          runVictory(game.con);
          return;
        }
        goesOn = true;
        break;
      case PlayResult::playerHit:
        goesOn = onPlayerHit(game);
        break;
      case PlayResult::escapePressed:
        break;
    }
    if (!goesOn) return;
  }
}

}  // namespace

int runGame(Game& game) {
  setStartupValues(game.state);
  // Every return to the main menu draws it again in full.
  for (;;) {
    showMainMenu(game);
    switch (readMenuChoice(game)) {
      case MenuChoice::newGame:
        startNewGame(game);
        runIntro(game.con);
        playGame(game);
        break;
      case MenuChoice::difficulty:
        chooseDifficulty(game);
        break;
      case MenuChoice::instructions:
        showInstructions(game);
        break;
      case MenuChoice::exit:
        sayFarewell(game);
        return 0;
    }
  }
}

}  // namespace krv::game
