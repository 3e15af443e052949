#include "audio/deferred_sound_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "support/result_text.h"
#include "support/sim_host.h"

namespace krv::host {
namespace {

// An engine that reaches a device, as far as the deferred engine can tell.
class AudibleEngine : public console::SoundEngine {
 public:
  void withPlayer(const std::function<void(console::Player&)>& fn) override { fn(player_); }
  [[nodiscard]] console::Nanos deadlineAfterTicks(std::int64_t) override { return 0; }
  void bell() override { ++bells; }
  void shutdown() override {}

  int bells = 0;

 private:
  console::Player player_;
};

struct OpeningCase {
  const char* name;
  std::optional<std::string> failure;  // what the opening answers; nullopt: a device
};

void PrintTo(const OpeningCase& c, std::ostream* os) {
  *os << c.name;
}

class DeferredOpening : public testing::TestWithParam<OpeningCase> {};

// What the program tells the player at the end comes from the opening's own answer: the
// reason it failed, or nothing when a device was found.
TEST_P(DeferredOpening, SaysWhyItIsSilentOnlyWhenTheOpeningFailed) {
  const OpeningCase& c = GetParam();
  SimHost host;
  AudibleEngine* opened = nullptr;
  DeferredSoundEngine engine(
      host, nullptr,
      [&c,
       &opened](console::SoundRecorder*) -> console::Result<std::unique_ptr<console::SoundEngine>> {
        if (c.failure) return console::Failure{*c.failure};
        auto device = std::make_unique<AudibleEngine>();
        opened = device.get();
        return std::unique_ptr<console::SoundEngine>(std::move(device));
      });
  EXPECT_EQ(failureOf(engine.audible()), c.failure);
  // The bell goes to whichever engine the opening left: the device, or the host's clock.
  engine.bell();
  ASSERT_EQ(opened != nullptr, !c.failure.has_value());
  if (opened != nullptr) {
    EXPECT_EQ(opened->bells, 1);
  }
  engine.shutdown();
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeferredOpening,
    testing::Values(OpeningCase{"device", std::nullopt},
                    OpeningCase{"no_device", "no audio device (SDL driver 'dummy')"},
                    OpeningCase{"no_module", "the window and the sound need the SDL module"}),
    [](const auto& info) { return std::string(info.param.name); });

// The opening waits for begin(), which the terminal calls once its first screen is out; a
// use before that begins it then and there. Begun twice, it still opens once.
TEST(DeferredOpening, BeginsOnBeginOrOnTheFirstUseAndOpensOnce) {
  for (const bool begun : {true, false}) {
    SCOPED_TRACE(begun ? "begun" : "first use");
    SimHost host;
    std::atomic<int> openings{0};
    std::promise<void> opened;
    std::future<void> openedSeen = opened.get_future();
    DeferredSoundEngine engine(
        host, nullptr,
        [&](console::SoundRecorder*) -> console::Result<std::unique_ptr<console::SoundEngine>> {
          if (++openings == 1) opened.set_value();
          return std::unique_ptr<console::SoundEngine>(std::make_unique<AudibleEngine>());
        });
    EXPECT_EQ(openedSeen.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout)
        << "the opening began before it was asked for";
    if (begun) {
      engine.begin();
      engine.begin();
      openedSeen.wait();
    }
    EXPECT_EQ(failureOf(engine.audible()), std::nullopt);
    engine.bell();
    EXPECT_EQ(openings.load(), 1);
    engine.shutdown();
  }
}

// Records into whatever it was opened with, even as it closes: as a device engine drains what
// it still holds.
class RecordingEngine : public AudibleEngine {
 public:
  explicit RecordingEngine(console::SoundRecorder* recorder) : recorder_(recorder) {}
  ~RecordingEngine() override {
    if (recorder_ != nullptr) recorder_->segment({0, 1});
  }

 private:
  console::SoundRecorder* recorder_;
};

class CountingRecorder : public console::SoundRecorder {
 public:
  void segment(const console::Player::Segment&) override { ++segments; }
  void bell() override {}
  std::atomic<int> segments{0};
};

// A sound server that takes the connection and never answers: the first use waits no longer
// than the deadline, the game goes on silent and says why, and the opening that ends at last
// closes its engine without writing into the recording the game went on with.
TEST(DeferredOpening, AnOpeningPastItsDeadlineLeavesTheGameSilentAndNeverWaitedFor) {
  SimHost host;
  CountingRecorder recorder;
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::promise<void> closed;
  std::future<void> closedSeen = closed.get_future();
  constexpr auto kDeadline = std::chrono::milliseconds(100);
  {
    DeferredSoundEngine engine(
        host, &recorder,
        [answered, &closed](
            console::SoundRecorder* r) -> console::Result<std::unique_ptr<console::SoundEngine>> {
          answered.wait();
          struct Closing : RecordingEngine {
            Closing(console::SoundRecorder* r, std::promise<void>* c) : RecordingEngine(r), c_(c) {}
            ~Closing() override { c_->set_value(); }
            std::promise<void>* c_;
          };
          return std::unique_ptr<console::SoundEngine>(std::make_unique<Closing>(r, &closed));
        },
        {}, kDeadline);
    const auto start = std::chrono::steady_clock::now();
    engine.begin();
    bool idle = false;
    engine.withPlayer([&](console::Player& p) { idle = p.idle(); });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(idle);
    EXPECT_GE(waited, kDeadline);
    EXPECT_LT(waited, kDeadline + std::chrono::milliseconds(400));
    EXPECT_EQ(failureOf(engine.audible()), "the sound device did not answer within 0.1 s");
    engine.shutdown();
  }  // neither the shutdown nor the destructor waits for the opening
  const int before = recorder.segments.load();
  answer.set_value();
  ASSERT_EQ(closedSeen.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(recorder.segments.load(), before) << "the late engine wrote into the recording";
}

// An ending signal while the first use waits: the wait ends with it at once, and shutting
// down afterwards waits for nothing.
TEST(DeferredOpening, AnEndingSignalEndsTheWaitForTheDevice) {
  SimHost host;
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  struct Ending {};
  int looks = 0;
  DeferredSoundEngine engine(
      host, nullptr,
      [answered](
          console::SoundRecorder*) -> console::Result<std::unique_ptr<console::SoundEngine>> {
        answered.wait();
        return console::Failure{"late"};
      },
      [&looks] {
        if (++looks == 3) throw Ending{};
      },
      std::chrono::seconds(30));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(engine.withPlayer([](console::Player&) {}), Ending);
  engine.shutdown();
  EXPECT_EQ(failureOf(engine.audible()), std::nullopt) << "shut down before any sound was decided";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  answer.set_value();
}

// The window's way: an opening that fails in time hands over to a fallback opened on the
// thread of the first use; one that runs out of time does not (a server that never answers
// would hold the fallback as well).
TEST(DeferredOpening, AFallbackOpensOnTheGameThreadOnlyWhereTheOpeningFailedInTime) {
  for (const bool hangs : {false, true}) {
    SCOPED_TRACE(hangs ? "the opening runs out of time" : "the opening fails");
    SimHost host;
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::thread::id fellBackOn;
    AudibleEngine* fallen = nullptr;
    DeferredSoundEngine engine(
        host, nullptr,
        [answered,
         hangs](console::SoundRecorder*) -> console::Result<std::unique_ptr<console::SoundEngine>> {
          if (hangs) answered.wait();
          return console::Failure{"no sound server"};
        },
        {}, std::chrono::milliseconds(100));
    engine.fallBackTo(
        [&](console::SoundRecorder*) -> console::Result<std::unique_ptr<console::SoundEngine>> {
          fellBackOn = std::this_thread::get_id();
          auto device = std::make_unique<AudibleEngine>();
          fallen = device.get();
          return std::unique_ptr<console::SoundEngine>(std::move(device));
        });
    engine.begin();
    engine.bell();
    if (hangs) {
      EXPECT_EQ(fallen, nullptr);
      EXPECT_EQ(failureOf(engine.audible()), "the sound device did not answer within 0.1 s");
    } else {
      ASSERT_NE(fallen, nullptr);
      EXPECT_EQ(fellBackOn, std::this_thread::get_id());
      EXPECT_EQ(fallen->bells, 1);
      EXPECT_EQ(failureOf(engine.audible()), std::nullopt);
    }
    engine.shutdown();
    answer.set_value();
  }
}

}  // namespace
}  // namespace krv::host
