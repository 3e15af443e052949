#pragma once

#include "play/game_state.h"

namespace krv::game {

// The start-up values of the state record.
void setStartupValues(GameState& state);
// Draws the main menu with its stars, pauses, notes and tune.
void showMainMenu(Game& game);

}  // namespace krv::game
