#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "console/player.h"
#include "synth/square_synth.h"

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

  // Samples from here to the start of the next tick: rendering that many advances the player
  // by exactly one tick (or finishes the tick last begun, when a block ended inside it).
  [[nodiscard]] std::int64_t samplesToNextTick() const;
  // Nothing sounds and nothing will until something is appended or the bell rings.
  [[nodiscard]] bool quiet(const console::Player& player) const {
    return player.idle() && synth_.silent();
  }
  // Something is there to render: the player has been started (it sounds an entry, or the
  // empty one it starts with), a fade is under way, or the bell rings. Entries appended but
  // not yet started are not: rendering them early would start them late.
  [[nodiscard]] bool sounding(const console::Player& player) const {
    return player.ticksLeft() > 0 || !synth_.silent();
  }
  // Accounts `ticks` of idle time without rendering them, when no device is playing: the
  // player is idle, and the segment reported keeps a recording's silences as long as they were.
  void rest(console::Player& player, std::int64_t ticks, const SegmentSink& sink = {});

  // Counts sound time on from tick `tick`, on its first sample, while nothing sounds: a
  // player that follows another's takes that one's numbering, on which each tick lasts as
  // many samples as it does there.
  void restartAt(std::int64_t tick);

  void bell() { synth_.bell(); }
  [[nodiscard]] int bellSamplesLeft() const { return synth_.bellSamplesLeft(); }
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
