#include "audio/sdl_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "synth/square_synth.h"

namespace krv::host {
namespace {

// SDL's audio queue as the module's table shows it, with no device behind it: what was queued
// stays queued, in order.
struct FakeDevice {
  std::vector<std::int16_t> queued;
  int locks = 0;
};
FakeDevice* device = nullptr;

krv_sdl_interface_table fakeTable() {
  krv_sdl_interface_table t{};
  t.audio_close = [](std::uint32_t) {};
  t.audio_leave = [] {};
  t.audio_stopped = [](std::uint32_t) { return 0; };
  t.audio_queued_bytes = [](std::uint32_t) {
    return static_cast<std::uint32_t>(device->queued.size() * sizeof(std::int16_t));
  };
  t.audio_queue = [](std::uint32_t, const std::int16_t* samples, std::uint32_t bytes) {
    device->queued.insert(device->queued.end(), samples, samples + bytes / sizeof(std::int16_t));
    return 1;
  };
  t.audio_pause = [](std::uint32_t, int) {};
  t.audio_lock = [](std::uint32_t) { ++device->locks; };
  t.audio_unlock = [](std::uint32_t) { --device->locks; };
  t.audio_clear = [](std::uint32_t) { device->queued.clear(); };
  t.thread_done = [] {};
  return t;
}

// The server starts a stream that ran dry where its own step stands, dropping what falls
// before: the first samples after a stall must be silence of ours, and only those.
TEST(SdlOutput, OnlyTheFirstPushAfterAStallStartsOnSilence) {
  struct Case {
    const char* name;
    bool stalled;
    std::size_t silenceBefore;
  };
  const Case cases[] = {
      {"pushed while playing", false, 0},
      {"pushed while stalled", true, SdlOutput::kLeadInSamples},
  };
  const krv_sdl_interface_table table = fakeTable();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevice fake;
    device = &fake;
    {
      SdlOutput output(table, 1, SdlOutput::kBlockSamples);
      if (c.stalled) output.pause();
      const std::vector<std::int16_t> sound(300, 1000);
      output.push(sound);
      output.resume();
      EXPECT_EQ(fake.locks, 0);
      // Pushed again once it plays: straight on, as one sound.
      output.push(sound);
      ASSERT_EQ(fake.queued.size(), c.silenceBefore + 2 * sound.size());
      EXPECT_TRUE(std::all_of(fake.queued.begin(), fake.queued.begin() + c.silenceBefore,
                              [](std::int16_t v) { return v == 0; }));
      EXPECT_TRUE(std::all_of(fake.queued.begin() + c.silenceBefore, fake.queued.end(),
                              [](std::int16_t v) { return v == 1000; }));
    }
    device = nullptr;
  }
}

// A clock that stands still until told to move.
class StillClock : public SoundClock {
 public:
  console::Nanos at = 1'000'000'000;
  console::Nanos now() override { return at; }
  void sleepUntil(Sleeper& /*sleeper*/, console::Nanos /*deadline*/) override {}
  void wake(Sleeper& /*sleeper*/) override {}
};

console::Nanos samplesLast(std::int64_t samples) {
  return samples * 1'000'000'000 / kSampleRate;
}

// SDL takes a whole block from the queue and plays it over the next block's time: the pump
// must see the part of it not yet played, and only the queue while the device is stopped.
TEST(SdlOutput, CountsWhatTheDeviceTookUntilItHasPlayed) {
  constexpr std::int64_t kBlock = SdlOutput::kBlockSamples;
  struct Case {
    const char* name;
    std::int64_t played;  // since SDL took its block, a whole number of 62.5 us
    std::int64_t unplayed;
    bool taken;
    bool stalled;
  };
  const Case cases[] = {
      {"nothing taken yet", 0, 3 * kBlock, false, false},
      {"a block just taken", 0, 3 * kBlock, true, false},
      {"20 ms of it played", 960, 3 * kBlock - 960, true, false},
      {"all of it played, the next not yet taken", 4800, 2 * kBlock, true, false},
      {"stalled with a block taken", 0, 2 * kBlock, true, true},
  };
  const krv_sdl_interface_table table = fakeTable();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevice fake;
    device = &fake;
    StillClock clock;
    {
      SdlOutput output(table, 1, SdlOutput::kBlockSamples, clock);
      output.push(std::vector<std::int16_t>(3 * kBlock, 1000));
      EXPECT_EQ(output.unplayedSamples(), 3 * kBlock);
      if (c.taken) fake.queued.erase(fake.queued.begin(), fake.queued.begin() + kBlock);
      EXPECT_EQ(output.untakenSamples(), c.taken ? 2 * kBlock : 3 * kBlock);
      // The output sees the block go the first time it looks, and counts its play from then.
      if (!c.stalled) (void)output.unplayedSamples();
      clock.at += samplesLast(c.played);
      if (c.stalled) output.pause();
      EXPECT_EQ(output.unplayedSamples(), c.unplayed);
      output.resume();
    }
    device = nullptr;
  }
}

}  // namespace
}  // namespace krv::host
