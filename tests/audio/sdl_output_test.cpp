#include "audio/sdl_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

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

}  // namespace
}  // namespace krv::host
