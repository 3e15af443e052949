#include "events/wait_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace krv::host {
namespace {

using console::kNever;

constexpr Nanos kMs = 1'000'000;

// What reaches a machine at a moment: a key, a wake-up of the host, or an event that is
// nothing for the game (a mouse moving over the window).
struct Arrival {
  Nanos at;
  enum class Kind { key, wake, nothing } kind;
};

// A machine in virtual time: a sleep lasts as asked unless something arrives first. Something
// falls due every `period` (the blink's flips), and each moment it was tended is kept.
class ScriptedMachine final : public WaitingMachine {
 public:
  ScriptedMachine(std::vector<Arrival> arrivals, Nanos period)
      : arrivals_(std::move(arrivals)), period_(period) {}

  void gather(const console::KeyBuffer&) override {
    while (next_ < arrivals_.size() && arrivals_[next_].at <= now_) {
      switch (arrivals_[next_].kind) {
        case Arrival::Kind::key:
          pending_.push_back("x");
          break;
        case Arrival::Kind::wake:
          woken_ = true;
          break;
        case Arrival::Kind::nothing:
          break;
      }
      ++next_;
    }
  }
  Nanos tend(Nanos t) override {
    if (period_ == 0) return kNever;
    if (t >= due_) {
      tended.push_back(t);
      due_ += period_;
    }
    return due_;
  }
  bool handOver(console::KeyBuffer& keys) override {
    if (pending_.empty() && !woken_) return false;
    for (auto& k : pending_) keys.press(k);
    pending_.clear();
    woken_ = false;
    return true;
  }
  Nanos now() override { return now_; }
  void sleepFor(Nanos length) override {
    // A loop that never reaches its end fails here instead of hanging.
    if (++sleeps > 10'000) throw std::runtime_error("the wait never ended");
    longestSleep = std::max(longestSleep, length);
    Nanos until = now_ + length;
    if (next_ < arrivals_.size()) until = std::min(until, std::max(now_, arrivals_[next_].at));
    now_ = until;
  }

  int sleeps = 0;
  Nanos longestSleep = 0;
  std::vector<Nanos> tended;

 private:
  std::vector<Arrival> arrivals_;
  std::size_t next_ = 0;
  Nanos period_;
  Nanos due_ = 0;
  Nanos now_ = 0;
  std::vector<std::string> pending_;
  bool woken_ = false;
};

TEST(WaitLoopTest, EndsAtTheDeadlineOrAtTheFirstPressOrWakeUp) {
  struct Case {
    const char* name;
    Nanos deadline;
    std::vector<Arrival> arrivals;
    Nanos endsAt;
    std::size_t keys;
    int sleeps;
  };
  const Case cases[] = {
      {"nothing comes", 100 * kMs, {}, 100 * kMs, 0, 1},
      {"a key before the deadline", 100 * kMs, {{30 * kMs, Arrival::Kind::key}}, 30 * kMs, 1, 1},
      {"a key after the deadline", 100 * kMs, {{130 * kMs, Arrival::Kind::key}}, 100 * kMs, 0, 1},
      {"a wake-up without a key", 100 * kMs, {{40 * kMs, Arrival::Kind::wake}}, 40 * kMs, 0, 1},
      {"an event that is nothing for the game",
       100 * kMs,
       {{10 * kMs, Arrival::Kind::nothing}},
       100 * kMs,
       0,
       2},
      {"a key waiting with the deadline past", -5 * kMs, {{0, Arrival::Kind::key}}, 0, 1, 0},
      {"a poll with nothing waiting", 0, {{1, Arrival::Kind::key}}, 0, 0, 0},
      {"two keys at once",
       100 * kMs,
       {{20 * kMs, Arrival::Kind::key}, {20 * kMs, Arrival::Kind::key}},
       20 * kMs,
       2,
       1},
  };
  for (const Case& c : cases) {
    ScriptedMachine machine(c.arrivals, 0);
    console::KeyBuffer keys;
    waitLoop(machine, c.deadline, keys);
    EXPECT_EQ(machine.now(), c.endsAt) << c.name;
    EXPECT_EQ(keys.size(), c.keys) << c.name;
    EXPECT_EQ(machine.sleeps, c.sleeps) << c.name;
  }
}

TEST(WaitLoopTest, WakesWhenSomethingFallsDueAndTendsItOnTime) {
  // Flips every 25 ms in a wait of 110 ms: each at its moment, none early, then the deadline.
  ScriptedMachine machine({}, 25 * kMs);
  console::KeyBuffer keys;
  waitLoop(machine, 110 * kMs, keys);
  EXPECT_EQ(machine.tended, (std::vector<Nanos>{0, 25 * kMs, 50 * kMs, 75 * kMs, 100 * kMs}));
  EXPECT_EQ(machine.now(), 110 * kMs);
}

TEST(WaitLoopTest, AWaitWithoutADeadlineSleepsInBoundedSpells) {
  const Nanos twoHours = 2 * 3600 * 1000 * kMs;
  ScriptedMachine machine({{twoHours, Arrival::Kind::key}}, 0);
  console::KeyBuffer keys;
  waitLoop(machine, kNever, keys);
  EXPECT_EQ(machine.now(), twoHours);
  EXPECT_EQ(keys.size(), 1U);
  EXPECT_EQ(machine.longestSleep, kLongestSleep);
}

}  // namespace
}  // namespace krv::host
