/*
 * Runs a machine whose clock moves only inside waitUntil, so a run depends on its script and
 * reactor and not on real time. Presses wait in a map sorted by time; those with equal times keep
 * the order they were added in.
 */
#include "support/sim_host.h"

#include <algorithm>

namespace krv::host {

SimHost::SimHost(TimeOfDay startTime) : start_(startTime) {}

void SimHost::present(const console::Screen& screen) {
  screen_ = &screen;
  ++presents_;
}

void SimHost::deliverDue(console::KeyBuffer& keys) {
  while (!script_.empty() && script_.begin()->first <= now_) {
    Press press = std::move(script_.begin()->second);
    script_.erase(script_.begin());
    if (press.producesKey) {
      keys.press(std::move(press.key));
    } else {
      keys.pressWithoutKey();
    }
  }
}

void SimHost::pollInput(console::KeyBuffer& keys) {
  deliverDue(keys);
}

void SimHost::waitUntil(Nanos deadline, console::KeyBuffer& keys) {
  ++waits_;
  if (reactor_) reactor_(*this, *screen_);
  // The reactor has run by now, so a key it pressed at the current time is delivered in this same
  // wait.
  const std::uint64_t before = keys.presses();
  deliverDue(keys);
  if (keys.presses() != before) return;  // a press ends the wait at once
  Nanos next = deadline;
  if (!script_.empty()) next = std::min(next, script_.begin()->first);
  if (next == console::kNever) {
    throw SimStalled("the game waits for a key press and no key is left to come");
  }
  if (next > limit_) throw SimStalled("the game ran past the test's time limit");
  // A deadline already past leaves the clock where it is; it never runs backwards.
  now_ = std::max(now_, next);
  deliverDue(keys);
}

void SimHost::pressAt(Nanos at, std::string key) {
  script_.emplace(at, Press{true, std::move(key)});
}

void SimHost::pressWithoutKeyAt(Nanos at) {
  script_.emplace(at, Press{false, {}});
}

TimeOfDay SimHost::timeOfDay() {
  constexpr std::int64_t kDay = 24LL * 60 * 60 * 100;
  const std::int64_t startHundredths =
      ((start_.hours * 60LL + start_.minutes) * 60 + start_.seconds) * 100 + start_.hundredths;
  // The clock wraps at midnight: 23:59:59.50 plus one second is 8640050 hundredths, which leaves
  // 50, or 00:00:00.50.
  const std::int64_t t = (startHundredths + now_ / 10'000'000) % kDay;
  return TimeOfDay{static_cast<int>(t / 360000), static_cast<int>(t / 6000 % 60),
                   static_cast<int>(t / 100 % 60), static_cast<int>(t % 100)};
}

}  // namespace krv::host
