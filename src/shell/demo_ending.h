#pragma once

#include <string_view>

#include "console/screen.h"

namespace krv::game {

// How the last game of a run ended, as its screens showed it.
enum class ShownEnding { none, won, lost };

// Follows the screens a run presents: the victory's "!GANASTE!" over the last play screen, the
// game-over screen's "Perdiste!", and a play screen's level label while a game goes on.
class EndingWatch {
 public:
  void look(const console::Screen& screen) {
    if (rowHolds(screen, 12, "!GANASTE!")) {
      ending_ = ShownEnding::won;
    } else if (rowHolds(screen, 10, "Perdiste!")) {
      ending_ = ShownEnding::lost;
    } else if (rowHolds(screen, 1, "Nvl:")) {
      ending_ = ShownEnding::none;
    }
  }
  [[nodiscard]] ShownEnding ending() const { return ending_; }

 private:
  static bool rowHolds(const console::Screen& screen, int row, std::string_view text) {
    const auto cells = screen.cells().subspan(static_cast<std::size_t>(row - 1) * console::kColumns,
                                              console::kColumns);
    for (std::size_t start = 0; start + text.size() <= cells.size(); ++start) {
      std::size_t i = 0;
      while (i < text.size() && cells[start + i].character == static_cast<unsigned char>(text[i])) {
        ++i;
      }
      if (i == text.size()) return true;
    }
    return false;
  }

  ShownEnding ending_ = ShownEnding::none;
};

}  // namespace krv::game
