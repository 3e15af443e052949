#include "support/realtime_host.h"

#include <chrono>
#include <utility>

#include "platform/clocks.h"

namespace krv::testing {

namespace {

// Far deadlines are slept in slices, so no time_point arithmetic can overflow.
constexpr console::Nanos kLongestSleep = 3600LL * 1'000'000'000;

}  // namespace

RealtimeHost::RealtimeHost(std::vector<ScriptedKey> keys)
    : started_(host::monotonicNow()),
      script_(std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end())) {}

console::Nanos RealtimeHost::now() {
  return host::monotonicNow();
}

console::TimeOfDay RealtimeHost::timeOfDay() {
  return host::localTimeOfDay();
}

void RealtimeHost::deliverDue(console::KeyBuffer& keys) {
  const console::Nanos t = now();
  while (!script_.empty() && started_ + script_.front().after <= t) {
    keys.press(std::move(script_.front().key));
    script_.pop_front();
  }
}

void RealtimeHost::waitUntil(console::Nanos deadline, console::KeyBuffer& keys) {
  const std::uint64_t before = keys.presses();
  deliverDue(keys);
  if (keys.presses() != before) return;  // a press ends the wait at once

  console::Nanos until = deadline;
  if (!script_.empty() && started_ + script_.front().after < until) {
    until = started_ + script_.front().after;
  }
  const console::Nanos t = now();
  if (until - t > kLongestSleep) until = t + kLongestSleep;
  {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(until)),
                   [this] { return woken_; });
    woken_ = false;
  }
  deliverDue(keys);
}

void RealtimeHost::wake() {
  {
    const std::lock_guard lock(mutex_);
    woken_ = true;
  }
  cv_.notify_one();
}

void SharedPlayerSound::withPlayer(const std::function<void(console::Player&)>& fn) {
  shared_.withPlayer(fn);
  shared_.drainTo(recorder_);
}

console::Nanos SharedPlayerSound::deadlineAfterTicks(std::int64_t ticks) {
  shared_.drainTo(recorder_);
  // The render thread wakes the host when the player moves on; this is only the latest moment
  // to look again.
  return host_.now() + console::soundTickStart(ticks);
}

void SharedPlayerSound::bell() {
  shared_.drainTo(recorder_);
  shared_.bell();
  if (recorder_ != nullptr) recorder_->bell();
}

void SharedPlayerSound::shutdown() {
  shared_.stop();
  shared_.drainTo(recorder_);
}

}  // namespace krv::testing
