#pragma once

#include "play/game_state.h"

namespace krv::game {

// What the main menu's key loop was asked for.
enum class MenuChoice { newGame, difficulty, instructions, exit };

// Draws the main menu with its stars, pauses, notes and tune.
void showMainMenu(Game& game);
// The main menu's key loop: waits for "j", "d", "i" or "s" and drops every other key.
MenuChoice readMenuChoice(Game& game);
// The difficulty menu: its three lines, its key loop, and the preset of the key chosen.
void chooseDifficulty(Game& game);
// The values a new game starts from; the difficulty settings are left as they are.
void startNewGame(Game& game);
// The farewell line on the way out of the program.
void sayFarewell(Game& game);

}  // namespace krv::game
