#pragma once

#include <cstdint>
#include <string>

#include "console/result.h"
#include "table.h"

namespace krv::bench {

// What following the shots of a game needs from the screen it plays on, terminal or window.
class ShotScreen {
 public:
  ShotScreen() = default;
  ShotScreen(const ShotScreen&) = delete;
  ShotScreen& operator=(const ShotScreen&) = delete;
  virtual ~ShotScreen() = default;

  // Takes a picture of the screen; returns the moment it shows (monotonic nanoseconds).
  virtual std::int64_t capture() = 0;
  // Of the last picture: whether cell (row, column) holds a white dot.
  [[nodiscard]] virtual bool whiteDot(int row, int column) const = 0;
  // Of the last picture: whether `text` stands anywhere on it.
  [[nodiscard]] virtual bool shows(const std::string& text) = 0;
  // Presses a key ("d", "k", ...).
  virtual void press(const std::string& key) = 0;
};

// Leads a freshly started krv from its main menu into play on the difficulty chosen with
// `key` ("f", "n" or "d"); done once in play, else the failure says what never came.
console::Result<void> enterPlay(ShotScreen& screen, const std::string& key);

// Plays for `lengthNanos`, the player firing once a second and the enemy whenever it does,
// with a picture every `periodNanos`, and times each shot's column. The figure is 0 when
// every shot stood at least two 60 Hz refreshes (33 ms), 1 when one did not; `how` names
// the pictures in the note ("capture-pane", ...).
Figure timeShots(ShotScreen& screen, std::int64_t lengthNanos, std::int64_t periodNanos,
                 const std::string& how);

}  // namespace krv::bench
