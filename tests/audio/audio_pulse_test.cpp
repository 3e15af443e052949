#include "audio/audio_pulse.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace krv::host {
namespace {

// A sound server that keeps what it was asked, in order: the module's table, without one.
struct FakeServer {
  struct Call {
    std::string what;  // "write", "cork", "uncork", "flush"
    std::size_t count = 0;
    std::int64_t offset = 0;
    bool fromRead = false;
  };
  std::vector<Call> calls;
  bool failed = false;
  int closed = 0;
};

FakeServer* server = nullptr;
krv_pulse_stream* const kStream = reinterpret_cast<krv_pulse_stream*>(&server);

const krv_pulse_interface_table kFakeTable = {
    [](int, int, int, char*, size_t) -> krv_pulse_stream* { return kStream; },
    [](krv_pulse_stream*) { ++server->closed; },
    [](krv_pulse_stream*) { return server->failed ? 1 : 0; },
    [](krv_pulse_stream*, const int16_t*, size_t count, int64_t offset, int fromRead) {
      server->calls.push_back({"write", count, offset, fromRead != 0});
      return 1;
    },
    [](krv_pulse_stream*, int corked) {
      server->calls.push_back({corked != 0 ? "cork" : "uncork"});
    },
    [](krv_pulse_stream*) { server->calls.push_back({"flush"}); },
    [](krv_pulse_stream*, int64_t*, int64_t*) { return 1; },
};

class PulseOutputTest : public ::testing::Test {
 protected:
  PulseOutputTest() { server = &fake; }
  ~PulseOutputTest() override { server = nullptr; }

  void push(std::size_t n) {
    std::vector<std::int16_t> samples(n, 1000);
    output.push(samples);
  }
  const FakeServer::Call& last() { return fake.calls.back(); }

  FakeServer fake;
  std::atomic<bool> lost{false};
  std::string lostWhy;
  PulseOutput output{kFakeTable, kStream, &lost, &lostWhy};
};

// A sound on a corked stream: uncorked first, then written where the server reads. Written
// first and uncorked after, its first milliseconds went missing.
TEST_F(PulseOutputTest, TheFirstSoundUncorksAndGoesWhereTheServerReads) {
  push(48000);
  output.resume();
  ASSERT_EQ(fake.calls.size(), 2U);
  EXPECT_EQ(fake.calls[0].what, "uncork");
  EXPECT_EQ(fake.calls[1].what, "write");
  EXPECT_TRUE(fake.calls[1].fromRead);
  EXPECT_EQ(fake.calls[1].offset, 0);
  EXPECT_EQ(fake.calls[1].count, 48000U);
  // A second of sound, less what the server has read since.
  const std::int64_t held = output.unplayedSamples();
  EXPECT_GT(held, 24000);
  EXPECT_LE(held, 48000);
}

// After a quiet spell shorter than what the server still holds, the next sound keeps its
// place after it: the gap is left, nothing is moved earlier or later.
TEST_F(PulseOutputTest, ASoundAfterAShortGapFollowsWhatTheServerHolds) {
  push(48000);  // a second
  output.skip(480);
  push(83);
  EXPECT_EQ(last().what, "write");
  EXPECT_FALSE(last().fromRead);
  EXPECT_EQ(last().offset, 480);
  // Pushes without a gap between them follow on.
  push(83);
  EXPECT_FALSE(last().fromRead);
  EXPECT_EQ(last().offset, 0);
}

// Once the server has read past where the gap would end, the sound goes where it reads: a
// place behind its reading would lose the sound's start.
TEST_F(PulseOutputTest, ASoundAfterTheServerRanDryGoesWhereItReads) {
  push(96);  // 2 ms
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  output.skip(48);
  push(83);
  EXPECT_TRUE(last().fromRead);
  EXPECT_EQ(last().offset, 0);
  EXPECT_GT(output.unplayedSamples(), 0);
}

// Corked, the stream's reading stops where it stood, known only roughly: the next sound
// uncorks it and goes to the read index, whatever gap it was told of.
TEST_F(PulseOutputTest, AfterACorkTheNextSoundUncorksAndGoesWhereTheServerReads) {
  push(4800);
  output.pause();
  EXPECT_EQ(last().what, "cork");
  const std::int64_t heldWhileCorked = output.unplayedSamples();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(output.unplayedSamples(), heldWhileCorked) << "nothing is read while corked";
  output.skip(1000);
  push(83);
  ASSERT_GE(fake.calls.size(), 2U);
  EXPECT_EQ(fake.calls[fake.calls.size() - 2].what, "uncork");
  EXPECT_TRUE(last().fromRead);
  EXPECT_EQ(last().offset, 0);
}

// Cleared, the server drops what it held and the output counts nothing as held.
TEST_F(PulseOutputTest, ClearDropsWhatTheServerHolds) {
  push(4800);
  output.clear();
  EXPECT_EQ(last().what, "flush");
  EXPECT_EQ(output.unplayedSamples(), 0);
  push(83);
  EXPECT_TRUE(last().fromRead);
}

// The server ends: the stream is closed, the reason kept, and what it still held plays out
// in the stand-in, so sound time does not jump; later samples go to the stand-in.
TEST_F(PulseOutputTest, ALostServerLeavesAStandInThatKeepsTime) {
  push(48000);
  output.resume();
  fake.failed = true;
  const std::int64_t held = output.unplayedSamples();
  EXPECT_EQ(fake.closed, 1);
  EXPECT_TRUE(lost.load());
  EXPECT_EQ(lostWhy, "the sound server went away");
  EXPECT_GT(held, 24000);
  EXPECT_LE(held, 48000);
  const std::size_t calls = fake.calls.size();
  push(83);
  EXPECT_EQ(fake.calls.size(), calls) << "nothing more goes to the server";
  EXPECT_GT(output.unplayedSamples(), held - 24000);
  output.close();
  EXPECT_EQ(fake.closed, 1) << "closed once";
}

}  // namespace
}  // namespace krv::host
