#pragma once

#include "play/game_state.h"

namespace krv::game {

// The keys and the Caps Lock warning, until any key is pressed.
void showInstructions(Game& game);

}  // namespace krv::game
