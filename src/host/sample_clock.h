#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "console/player.h"
#include "host/square_synth.h"

namespace krv::host {

// Sound time counted in samples: the work of an audio callback, kept apart from any device so
// it can be driven block by block in tests. Each block advances the player by every tick that
// begins inside it, so the player is never more than one tick ahead of the samples, and each
// entry starts exactly on its tick's first sample.
class SampleClock {
 public:
  // A segment the player reported, with the sample its sound begins at.
  using SegmentSink = std::function<void(const console::Player::Segment&, std::int64_t)>;

  struct Progress {
    // The player took an entry, fell idle, or stopped being busy: a waiting game thread has
    // something new to look at.
    bool changed = false;
  };

  // Renders the next out.size() samples. The caller holds whatever lock guards `player`.
  Progress render(console::Player& player, std::span<std::int16_t> out,
                  const SegmentSink& sink = {});

  void bell() { synth_.bell(); }
  // Silence at once, the rest of a tick already taken included.
  void silence();

  [[nodiscard]] std::int64_t samples() const { return sample_; }
  [[nodiscard]] std::int64_t ticks() const { return tick_; }

 private:
  // Renders from sample_ up to `until` or the end of `block`, which begins at `blockStart`.
  void play(int frequency, std::int64_t until, std::span<std::int16_t> block,
            std::int64_t blockStart);

  SquareSynth synth_;
  std::int64_t sample_ = 0;
  // Ticks the player has been advanced by; tick_ - 1 is the last begun.
  std::int64_t tick_ = 0;
  // The part of the last tick taken that lies beyond the last block.
  int pendingFrequency_ = 0;
  std::int64_t pendingEnd_ = 0;
};

}  // namespace krv::host
