#pragma once

#include "console/player.h"

namespace krv::console {

// Receives everything the game sounds, for example to write it to a file.
class SoundRecorder {
 public:
  virtual ~SoundRecorder() = default;
  virtual void segment(const Player::Segment& segment) = 0;
  virtual void bell() = 0;
};

}  // namespace krv::console
