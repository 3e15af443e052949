/*
 * Keeps one virtual time for several threads by counting those that run: a thread that goes to
 * sleep leaves the count and joins the sleepers, and the thread that brings the count to zero
 * moves time to the earliest deadline and rouses every sleeper due by then. The host is counted
 * from its construction to its destruction and plays its scripted keys against that time. A thread
 * must be counted by begin() before its first sleep, or time could move on while others still run.
 */
#include "support/virtual_time.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace krv::testing {

console::Nanos VirtualClock::now() {
  const std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::begin(Sleeper& /*sleeper*/) {
  const std::lock_guard lock(mutex_);
  ++running_;
}

void VirtualClock::end(Sleeper& /*sleeper*/) {
  const std::lock_guard lock(mutex_);
  --running_;
  advanceIfAllAsleep();
}

void VirtualClock::sleepUntil(Sleeper& sleeper, console::Nanos deadline) {
  std::unique_lock lock(mutex_);
  // A wake() that finds the thread awake is kept in `woken` and ends the next sleep at once, so it
  // isn't lost. Several such wakes count as one.
  if (sleeper.woken || deadline <= now_) {
    sleeper.woken = false;
    return;
  }
  sleeper.asleep = true;
  sleeper.deadline = deadline;
  asleep_.push_back(&sleeper);
  --running_;
  advanceIfAllAsleep();
  // Each sleeper's own condition variable, always with this clock's mutex: a wake-up rouses
  // only the thread it is for.
  sleeper.cv.wait(lock, [&sleeper] { return !sleeper.asleep; });
  sleeper.woken = false;
}

void VirtualClock::wake(Sleeper& sleeper) {
  const std::lock_guard lock(mutex_);
  if (sleeper.asleep) {
    rouse(sleeper);
  } else {
    sleeper.woken = true;
  }
}

void VirtualClock::rouse(Sleeper& sleeper) {
  sleeper.asleep = false;
  asleep_.erase(std::find(asleep_.begin(), asleep_.end(), &sleeper));
  // Counted as running from here, before its thread is scheduled: time must not move on
  // while it has yet to look.
  ++running_;
  sleeper.cv.notify_one();
}

void VirtualClock::advanceIfAllAsleep() {
  if (running_ > 0 || asleep_.empty()) return;
  const auto earliest = std::min_element(
      asleep_.begin(), asleep_.end(),
      [](const Sleeper* a, const Sleeper* b) { return a->deadline < b->deadline; });
  if ((*earliest)->deadline == kForever) {
    std::fprintf(stderr, "VirtualClock: every thread sleeps with no deadline\n");
    std::abort();
  }
  now_ = std::max(now_, (*earliest)->deadline);
  // Collected first because rouse() erases from asleep_, which would invalidate the loop's
  // iterators.
  std::vector<Sleeper*> due;
  for (Sleeper* s : asleep_) {
    if (s->deadline <= now_) due.push_back(s);
  }
  for (Sleeper* s : due) rouse(*s);
}

VirtualHost::VirtualHost(VirtualClock& clock, std::vector<ScriptedKey> keys)
    : clock_(clock),
      started_(clock.now()),
      script_(std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end())) {
  clock_.begin(sleeper_);
}

VirtualHost::~VirtualHost() {
  clock_.end(sleeper_);
}

void VirtualHost::deliverDue(console::KeyBuffer& keys) {
  const console::Nanos t = now();
  while (!script_.empty() && started_ + script_.front().after <= t) {
    keys.press(std::move(script_.front().key));
    script_.pop_front();
  }
}

void VirtualHost::waitUntil(console::Nanos deadline, console::KeyBuffer& keys) {
  const std::uint64_t before = keys.presses();
  deliverDue(keys);
  if (keys.presses() != before) return;  // a press ends the wait at once
  console::Nanos until = deadline;
  const bool keyFirst = !script_.empty() && started_ + script_.front().after < until;
  if (keyFirst) until = started_ + script_.front().after;
  clock_.sleepUntil(sleeper_, until);
  // A wake() can return before the deadline, so the time is checked. A key due exactly at the
  // deadline still counts as a timeout.
  if (!keyFirst && now() >= deadline) ++timeouts_;
  deliverDue(keys);
}

void VirtualHost::sleepFor(console::Nanos duration) {
  // wake() may cut a sleep short, so the end is fixed once and slept towards again.
  const console::Nanos until = now() + duration;
  while (now() < until) clock_.sleepUntil(sleeper_, until);
}

}  // namespace krv::testing
