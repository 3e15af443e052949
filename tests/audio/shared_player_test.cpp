// The shared player as a follower of a model's player, rendered tick by tick on this thread:
// where it stops for the model, and on which samples the model's changes land.
#include "audio/shared_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "support/virtual_time.h"
#include "synth/square_synth.h"

namespace krv::host {
namespace {

using console::EntryKind;
using console::FollowedChange;
using console::Player;
using console::SoundEntry;

constexpr std::int64_t kPreRoll = 4;

struct Follower {
  Follower() { shared.followFrom(0, kPreRoll); }

  // The model appends a note of `ticks` ticks on its tick `tick` and starts.
  void note(int frequency, int ticks, std::int64_t tick) {
    const SoundEntry entry{EntryKind::note, frequency, ticks};
    model.append(entry);
    model.start();
    const std::array changes = {FollowedChange{FollowedChange::Kind::append, entry},
                                FollowedChange{FollowedChange::Kind::start, {}}};
    shared.follow(changes, tick, model);
  }
  // Renders tick after tick while the model has settled them; returns the ticks rendered.
  int renderSettled() {
    int ticks = 0;
    console::Nanos settlesAt = 0;
    // Bounded, so that a follower that never stops shows as a count rather than a hang.
    while (ticks < 1000 && shared.nextTickSettled(&settlesAt)) {
      std::array<std::int16_t, 96> block{};
      const std::size_t n = shared.renderTick(block);
      samples.insert(samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
      ++ticks;
    }
    return ticks;
  }
  // Where the sound begins in what was rendered.
  [[nodiscard]] std::int64_t firstSound() const {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (samples[i] != 0) return static_cast<std::int64_t>(i);
    }
    return -1;
  }

  testing::VirtualClock clock;
  testing::VirtualHost host{clock};
  SharedPlayer shared{host, clock};
  Player model;
  std::vector<std::int16_t> samples;
};

// A sound that begins in silence is rendered after the pre-roll, on the model's numbering:
// its first sample is where tick 11 begins counted from the model's first tick (tick 10 is
// the empty one a start begins with), whatever the renderer had counted before.
TEST(FollowingPlayer, ASoundBeginsOnTheModelsTickAfterThePreRoll) {
  Follower f;
  f.note(440, 3, 10);
  // Up to the model's tick: the pre-roll, and not the tick the model is still on.
  EXPECT_EQ(f.renderSettled(), kPreRoll);
  f.shared.settleUntil(20, false);
  EXPECT_EQ(f.renderSettled(), 10);
  // The square wave starts at its crest, so the first sample of the note is not zero.
  EXPECT_EQ(f.firstSound(), tickBoundarySample(11) - tickBoundarySample(10 - kPreRoll));
}

// The note sounds on ticks 11 to 13; on tick 13, its last, the game (woken as the player
// stopped being busy) appends the next, as an explosion's tones follow each other. Rendering
// tick 13 sees the note end and takes what is queued then: rendered before the game's append,
// it falls idle there, and the next note comes after a hole.
TEST(FollowingPlayer, RendersNoTickPastTheModelsEndOfQueue) {
  Follower f;
  f.note(440, 3, 10);
  f.shared.settleUntil(13, false);
  EXPECT_EQ(f.renderSettled(), kPreRoll + 3);
  f.model.advance(3);
  f.note(660, 3, 13);
  f.shared.settleUntil(30, false);
  EXPECT_EQ(f.renderSettled(), 17);
  // From the first note's start to the end of the second, no tick of silence.
  const std::int64_t from = f.firstSound();
  const std::int64_t to = tickBoundarySample(17) - tickBoundarySample(10 - kPreRoll);
  std::int64_t zeros = 0;
  std::int64_t longest = 0;
  for (std::int64_t i = from; i < to; ++i) {
    zeros = f.samples[static_cast<std::size_t>(i)] == 0 ? zeros + 1 : 0;
    longest = std::max(longest, zeros);
  }
  EXPECT_LT(longest, 20) << "a hole between the notes";
}

// While the game waits on a clock a key may cut short, only the ticks the clock has passed
// are settled; once the wait ends, what the clock had passed stays settled and no more.
TEST(FollowingPlayer, AWaitByTheClockSettlesWhatTheClockHasPassed) {
  Follower f;
  f.note(440, 200, console::soundTickAt(f.clock.now()));
  const std::int64_t start = console::soundTickAt(f.clock.now());
  EXPECT_EQ(f.renderSettled(), kPreRoll);
  f.shared.settleUntil(start + 100, true);
  // The clock stands on tick `start`: nothing beyond the ticks before it.
  EXPECT_EQ(f.renderSettled(), 0);
  console::Nanos settlesAt = 0;
  EXPECT_FALSE(f.shared.nextTickSettled(&settlesAt));
  EXPECT_EQ(settlesAt, console::soundTickStart(start + 1));
  f.host.sleepFor(console::soundTickStart(start + 5) - f.clock.now());
  EXPECT_EQ(f.renderSettled(), 5);
  f.shared.stopSettlingByTheClock();
  f.host.sleepFor(console::soundTickStart(start + 9) - f.clock.now());
  EXPECT_EQ(f.renderSettled(), 0);
}

// A model far ahead of the follower (a replay sped up) is taken up where it stands: the
// follower's player becomes the model's, on the model's tick, and the renderer's own sample
// count runs on without a gap; what lay between is not heard.
TEST(FollowingPlayer, FarBehindItTakesUpTheModelWhereItStands) {
  Follower f;
  f.note(440, 1000, 10);
  f.shared.settleUntil(20, false);
  EXPECT_EQ(f.renderSettled(), kPreRoll + 10);
  const std::int64_t counted = f.shared.samplePosition();
  f.model.advance(500);
  f.note(660, 3, 510);
  EXPECT_EQ(f.shared.samplePosition(), counted);
  f.shared.withPlayer([&](Player& device) {
    EXPECT_EQ(device.currentFrequency(), 440);
    EXPECT_EQ(device.ticksLeft(), f.model.ticksLeft());
    EXPECT_EQ(device.queued(), 1);
  });
  // On the model's tick now: rendered up to it, as settled, and no further.
  f.shared.settleUntil(512, false);
  EXPECT_EQ(f.renderSettled(), 2);
}

}  // namespace
}  // namespace krv::host
