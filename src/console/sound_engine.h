#pragma once

#include <cstdint>
#include <functional>

#include "console/player.h"
#include "console/result.h"
#include "console/sound_follower.h"
#include "console/timing.h"

namespace krv::console {

// Runs the player on sound time. The console calls it from the game thread only; an engine
// whose time is kept by another thread (an audio callback) takes its lock around `fn`.
class SoundEngine {
 public:
  virtual ~SoundEngine() = default;

  // Runs `fn` on the player brought up to the present.
  virtual void withPlayer(const std::function<void(Player&)>& fn) = 0;
  // The moment, on the host's monotonic clock, by which `ticks` more sound ticks will have
  // passed for the player. A wait sleeps until then (or until woken) and looks again.
  [[nodiscard]] virtual Nanos deadlineAfterTicks(std::int64_t ticks) = 0;
  // Rings the bell. The console calls it only when the player is idle.
  virtual void bell() = 0;
  // The program ends: silence at once, queued entries dropped.
  virtual void shutdown() = 0;
  // Whether what the player sounds can be heard: done while sound reaches a device, else the
  // Failure says why not, for the word the program says about it once the game has ended.
  [[nodiscard]] virtual Result<void> audible() { return {}; }
  // Whether the sound output lasted the game: done while it plays, or when there never was
  // one; a Failure says why it was lost while the game ran (the game then went on silent).
  // Read once the game is over.
  [[nodiscard]] virtual Result<void> outputLasted() const { return {}; }
  // The engine as a follower of another player's sound, when it can be one.
  [[nodiscard]] virtual SoundFollower* follower() { return nullptr; }
};

}  // namespace krv::console
