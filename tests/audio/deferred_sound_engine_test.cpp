#include "audio/deferred_sound_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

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
      host, nullptr, [&c, &opened]() -> console::Result<std::unique_ptr<console::SoundEngine>> {
        if (c.failure) return console::Failure{*c.failure};
        auto device = std::make_unique<AudibleEngine>();
        opened = device.get();
        return std::unique_ptr<console::SoundEngine>(std::move(device));
      });
  EXPECT_EQ(engine.silentBecause(), c.failure);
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
        host, nullptr, [&]() -> console::Result<std::unique_ptr<console::SoundEngine>> {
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
    EXPECT_EQ(engine.silentBecause(), std::nullopt);
    engine.bell();
    EXPECT_EQ(openings.load(), 1);
    engine.shutdown();
  }
}

}  // namespace
}  // namespace krv::host
