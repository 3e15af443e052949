#pragma once

#include <cstdint>
#include <span>

#include "console/music.h"
#include "console/player.h"

namespace krv::console {

// A change made to a player from outside, for another player to make on the same tick.
struct FollowedChange {
  enum class Kind { append, start, stop, bell } kind = Kind::append;
  SoundEntry entry{};
};

// Makes `change` to `player` as the model's player took it. A bell is left to the caller,
// which rings it on its own samples.
inline void makeChange(const FollowedChange& change, Player& player) {
  switch (change.kind) {
    case FollowedChange::Kind::append:
      if (player.hasRoom()) player.append(change.entry);
      break;
    case FollowedChange::Kind::start:
      player.start();
      break;
    case FollowedChange::Kind::stop:
      player.stop();
      break;
    case FollowedChange::Kind::bell:
      break;
  }
}

// An engine that plays another player's sound (the model: a demo's, whose time the demo
// fixes) on the model's own ticks, each change on the tick the model made it, and renders a
// tick only once the model can no longer change it. Ticks are the model's, counted from its
// first, so that each lasts as many samples as it does in a recording of the model.
class SoundFollower {
 public:
  virtual ~SoundFollower() = default;
  // The model's first tick is tick `origin` of the host's clock. Once, before the rest.
  virtual void followFrom(std::int64_t origin) = 0;
  // The model made `changes` on its tick `tick`, and its player now is `model`; no later
  // change lands before `tick`.
  virtual void changed(std::span<const FollowedChange> changes, std::int64_t tick,
                       const Player& model) = 0;
  // The game waits: no change lands before `tick`; `keyMayEndIt`: nor before the tick the
  // host's clock has reached, where a key may end the wait early.
  virtual void waiting(std::int64_t tick, bool keyMayEndIt) = 0;
  // The wait has ended: the clock no longer settles anything.
  virtual void waited() = 0;
};

}  // namespace krv::console
