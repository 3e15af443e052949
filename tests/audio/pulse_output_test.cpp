#include "audio/pulse_output.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/result_text.h"

namespace krv::host {
namespace {

// A sound server that keeps what it was asked, in order: the module's table, without one.
struct FakeServer {
  struct Call {
    std::string what;  // "write", "cork", "uncork", "flush", "ask", "ask and cork",
                       // "cork when read"
    std::size_t count = 0;
    std::int64_t offset = 0;
    bool fromRead = false;
    bool uncorkFirst = false;
  };
  std::vector<Call> calls;
  bool failed = false;
  int closed = 0;
  // Whether it answers a question about the stream, and its write and read indices.
  bool answers = false;
  std::int64_t written = 0;
  std::int64_t read = 0;
  // Corked by "cork when read": at once, or only once the output has looked.
  bool corkedWhenRead = false;
  bool corksAfterTheLook = false;
};

FakeServer* server = nullptr;
krv_pulse_stream* const kStream = reinterpret_cast<krv_pulse_stream*>(&server);

const krv_pulse_interface_table kFakeTable = {
    [](int, int, int, char*, size_t) -> krv_pulse_stream* { return kStream; },
    [](krv_pulse_stream*) { ++server->closed; },
    [](krv_pulse_stream*) { return server->failed ? 1 : 0; },
    [](krv_pulse_stream*, const int16_t*, size_t count, int64_t offset, int flags) {
      const bool fromRead = (flags & KRV_PULSE_FROM_READ) != 0;
      const bool uncork = (flags & KRV_PULSE_UNCORK) != 0;
      if (server->corksAfterTheLook) server->corkedWhenRead = true;
      server->corksAfterTheLook = false;
      if (server->corkedWhenRead && !uncork) {
        server->calls.push_back({"refused"});
        return 2;
      }
      if (uncork) server->corkedWhenRead = false;
      server->calls.push_back({"write", count, offset, fromRead, (flags & KRV_PULSE_UNCORK) != 0});
      server->written =
          (fromRead ? server->read : server->written) + offset + static_cast<std::int64_t>(count);
      return 1;
    },
    [](krv_pulse_stream*, int corked) {
      server->calls.push_back({corked != 0 ? "cork" : "uncork"});
    },
    [](krv_pulse_stream*) { server->calls.push_back({"flush"}); },
    [](krv_pulse_stream*, int64_t* written, int64_t* read, int corkOnceRead) {
      server->calls.push_back({corkOnceRead != 0 ? "ask and cork" : "ask"});
      *written = server->written;
      *read = server->read;
      if (!server->answers) return 0;
      return corkOnceRead != 0 && server->read >= server->written ? 2 : 1;
    },
    [](krv_pulse_stream*) { server->calls.push_back({"cork when read"}); },
    [](krv_pulse_stream*) { return server->corkedWhenRead ? 1 : 0; },
};

// Time that moves only when the test says.
class ManualClock : public SoundClock {
 public:
  console::Nanos now() override { return now_; }
  void sleepUntil(Sleeper&, console::Nanos deadline) override { now_ = deadline; }
  void wake(Sleeper&) override {}
  void advance(console::Nanos by) { now_ += by; }

 private:
  console::Nanos now_ = 1'000'000'000;
};

constexpr console::Nanos kMillisecond = 1'000'000;

class PulseOutputTest : public ::testing::Test {
 protected:
  PulseOutputTest() { server = &fake; }
  ~PulseOutputTest() override {
    output.close();
    server = nullptr;
  }

  void push(std::size_t n) {
    std::vector<std::int16_t> samples(n, 1000);
    output.push(samples);
  }
  const FakeServer::Call& last() { return fake.calls.back(); }

  FakeServer fake;
  ManualClock clock;
  PulseOutput output{kFakeTable, kStream, clock};
};

// A sound on a corked stream: uncorked first, then written where the server reads. Written
// first and uncorked after, its first milliseconds went missing.
// The uncork goes with the samples, in one call: two calls woke the module's thread twice.
TEST_F(PulseOutputTest, TheFirstSoundUncorksAndGoesWhereTheServerReads) {
  push(48000);
  output.resume();
  ASSERT_EQ(fake.calls.size(), 1U);
  EXPECT_EQ(fake.calls[0].what, "write");
  EXPECT_TRUE(fake.calls[0].uncorkFirst);
  EXPECT_TRUE(fake.calls[0].fromRead);
  EXPECT_EQ(fake.calls[0].offset, 240) << "5 ms after where the server reads";
  EXPECT_EQ(fake.calls[0].count, 48000U);
  // A second of sound and the 5 ms it starts after the reading, less what the server has read
  // since.
  EXPECT_EQ(output.unplayedSamples(), 48000 + 240);
  clock.advance(500 * kMillisecond);
  EXPECT_EQ(output.unplayedSamples(), 24000 + 240);
  push(83);
  EXPECT_FALSE(last().uncorkFirst) << "a stream already playing is not uncorked again";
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
  clock.advance(30 * kMillisecond);
  output.skip(48);
  push(83);
  EXPECT_TRUE(last().fromRead);
  EXPECT_EQ(last().offset, 240);
  EXPECT_GT(output.unplayedSamples(), 0);
}

// Near the end of what it holds by the steady clock's count, the server is asked where it
// reads: it reads ahead of that count by what its sink renders at a time. Read past the end,
// the next samples go where it reads (written after the end they would be thrown away in
// part); still holding some, they follow on.
TEST_F(PulseOutputTest, NearTheEdgeTheServerSaysWhereTheNextSamplesGo) {
  for (const std::int64_t heldByServer : {std::int64_t{-200}, std::int64_t{600}}) {
    SCOPED_TRACE(heldByServer);
    fake = FakeServer{};
    PulseOutput fresh{kFakeTable, kStream, clock};
    std::vector<std::int16_t> samples(4800, 1000);
    fresh.push(samples);  // 100 ms
    clock.advance(90 * kMillisecond);
    fake.answers = true;
    fake.read = fake.written - heldByServer;
    fresh.push(std::span<const std::int16_t>(samples).first(83));
    EXPECT_EQ(last().fromRead, heldByServer < 0);
    EXPECT_EQ(last().offset, 0);
  }
}

// A sound after a quiet spell always asks: the server, reading ahead, may have passed where
// it would go even while the steady clock's count says it still holds plenty.
TEST_F(PulseOutputTest, ASoundAfterAGapGoesWhereTheServerReadsWhenItHasReadPastThatPlace) {
  push(48000);
  fake.answers = true;
  fake.read = fake.written + 480 + 100;  // 100 samples past where the sound would start
  output.skip(480);
  push(83);
  EXPECT_TRUE(last().fromRead);
  EXPECT_EQ(last().offset, 240);
}

// Corked, the stream's reading stops where it stood, known only roughly: the next sound
// uncorks it and goes to the read index, whatever gap it was told of.
TEST_F(PulseOutputTest, AfterACorkTheNextSoundUncorksAndGoesWhereTheServerReads) {
  push(4800);
  output.pause();
  EXPECT_EQ(last().what, "cork");
  const std::int64_t heldWhileCorked = output.unplayedSamples();
  clock.advance(20 * kMillisecond);
  EXPECT_EQ(output.unplayedSamples(), heldWhileCorked) << "nothing is read while corked";
  output.skip(1000);
  push(83);
  EXPECT_EQ(last().what, "write");
  EXPECT_TRUE(last().uncorkFirst);
  EXPECT_TRUE(last().fromRead);
  EXPECT_EQ(last().offset, 240);
}

// Paused once the server has read everything: one question, the cork going with the answer.
// While the server still holds samples, or does not answer and the steady clock's count says
// some are left, nothing is corked and what is left is said; unanswered with nothing left by
// the count, the output corks the stream itself.
TEST_F(PulseOutputTest, APauseOnceTakenCorksWithTheAnswerOnlyWhenAllWasRead) {
  struct Case {
    const char* name;
    bool answers;
    std::int64_t unreadByServer;
    console::Nanos after;
    std::vector<std::string> calls;
    std::int64_t held;
  };
  const Case cases[] = {
      {"all read", true, 0, 200 * kMillisecond, {"ask and cork"}, 0},
      {"read past the end", true, -500, 200 * kMillisecond, {"ask and cork"}, 0},
      {"some unread", true, 300, 200 * kMillisecond, {"ask and cork"}, 300},
      {"no answer, played out by the clock",
       false,
       300,
       200 * kMillisecond,
       {"ask and cork", "cork"},
       0},
      {"no answer, playing by the clock", false, 0, 50 * kMillisecond, {"ask and cork"}, 2640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = FakeServer{};
    PulseOutput fresh{kFakeTable, kStream, clock};
    std::vector<std::int16_t> samples(4800, 1000);  // 100 ms, 5 ms after the reading
    fresh.push(samples);
    clock.advance(c.after);
    fake.answers = c.answers;
    fake.read = fake.written - c.unreadByServer;
    fake.calls.clear();
    EXPECT_EQ(fresh.pauseOnceTaken(), c.held);
    std::vector<std::string> calls;
    for (const auto& call : fake.calls) calls.push_back(call.what);
    EXPECT_EQ(calls, c.calls);
    // Paused, the next sound uncorks the stream; still playing, it follows on.
    fake.calls.clear();
    fresh.push(std::span<const std::int16_t>(samples).first(83));
    EXPECT_EQ(last().uncorkFirst, c.held == 0);
    fresh.close();
  }
}

// Parked after a sound, the output leaves the cork to the module, which makes it once the
// server has read everything, and asks the server nothing. The next sound finds the stream
// corked (by then, or between the output's look and its write: the module then refuses the
// write) and uncorks it where the server reads; or, coming while the server still plays,
// follows on after what it holds.
TEST_F(PulseOutputTest, AfterTheModulesCorkWhenReadTheNextSoundGoesWhereItMust) {
  struct Case {
    const char* name;
    bool corked;
    bool corksAfterTheLook;
    console::Nanos after;
    std::vector<std::string> calls;
    bool uncork;
    std::int64_t offset;
  };
  const Case cases[] = {
      {"corked before", true, false, 1000 * kMillisecond, {"write"}, true, 240},
      {"corked between the look and the write",
       false,
       true,
       1000 * kMillisecond,
       {"ask", "refused", "write"},
       true,
       240},
      {"still playing", false, false, 50 * kMillisecond, {"write"}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = FakeServer{};
    PulseOutput fresh{kFakeTable, kStream, clock};
    std::vector<std::int16_t> bell(7200, 1000);
    fresh.push(bell);
    fake.calls.clear();
    EXPECT_TRUE(fresh.pauseWhenDrained());
    ASSERT_EQ(fake.calls.size(), 1U);
    EXPECT_EQ(fake.calls[0].what, "cork when read");
    clock.advance(c.after);
    fake.corkedWhenRead = c.corked;
    fake.corksAfterTheLook = c.corksAfterTheLook;
    fake.calls.clear();
    fresh.push(std::span<const std::int16_t>(bell).first(83));
    std::vector<std::string> calls;
    for (const auto& call : fake.calls) calls.push_back(call.what);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(last().uncorkFirst, c.uncork);
    EXPECT_EQ(last().fromRead, c.uncork);
    EXPECT_EQ(last().offset, c.offset);
    fresh.close();
  }
}

// A paused stream is not asked again: nothing is left in it to play.
TEST_F(PulseOutputTest, APausedOutputHasNothingToTake) {
  push(4800);
  output.pause();
  fake.calls.clear();
  EXPECT_EQ(output.pauseOnceTaken(), 0);
  EXPECT_TRUE(output.pauseWhenDrained());
  EXPECT_TRUE(fake.calls.empty());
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

// The server ends: the output says so (the engine's fallback takes over from there), and
// closes the stream once.
TEST_F(PulseOutputTest, ALostServerIsSaidAndTheStreamClosedOnce) {
  push(4800);
  EXPECT_EQ(failureOf(output.stillThere()), std::nullopt);
  fake.failed = true;
  EXPECT_EQ(failureOf(output.stillThere()), "the sound server went away");
  output.close();
  output.close();
  EXPECT_EQ(fake.closed, 1);
}

}  // namespace
}  // namespace krv::host
