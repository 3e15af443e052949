#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/host.h"

namespace krv::host {

using console::Host;
using console::Nanos;
using console::TimeOfDay;

// Raised when the game waits for a key and no key is left to come: a test that would hang
// fails with this instead.
class SimStalled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A machine in virtual time. Waiting jumps the clock straight to the next event: the wait's
// deadline or the next scripted key press. Keys are scripted at virtual times, or pressed by
// a reactor that looks at the screen whenever the game waits. A whole game runs in
// milliseconds and always the same way.
class SimHost : public Host {
 public:
  // Called whenever the game waits, with the screen as last presented; it may press keys.
  using Reactor = std::function<void(SimHost&, const console::Screen&)>;

  explicit SimHost(TimeOfDay startTime = {12, 0, 0, 0});

  void present(const console::Screen& screen) override;
  void pollInput(console::KeyBuffer& keys) override;
  void waitUntil(Nanos deadline, console::KeyBuffer& keys) override;
  [[nodiscard]] Nanos now() override { return now_; }
  [[nodiscard]] TimeOfDay timeOfDay() override;
  void ringBell() override { bells_.push_back(now_); }

  // A key press at virtual time `at` (a key text, as readKey returns it).
  void pressAt(Nanos at, std::string key);
  // A press of Shift, Ctrl, Alt or a lock key alone at virtual time `at`.
  void pressWithoutKeyAt(Nanos at);
  // A key press now; from a reactor, it reaches the buffer before the wait goes on.
  void press(std::string key) { pressAt(now_, std::move(key)); }
  void setReactor(Reactor reactor) { reactor_ = std::move(reactor); }
  // Virtual time after which a wait throws SimStalled, so a game that never ends fails.
  void setTimeLimit(Nanos limit) { limit_ = limit; }

  // The screen as last presented (blank before the first present). The console owns it.
  [[nodiscard]] const console::Screen& screen() const { return *screen_; }
  [[nodiscard]] const std::vector<Nanos>& bells() const { return bells_; }
  [[nodiscard]] std::uint64_t presents() const { return presents_; }
  [[nodiscard]] std::uint64_t waits() const { return waits_; }
  [[nodiscard]] bool keysPending() const { return !script_.empty(); }

 private:
  void deliverDue(console::KeyBuffer& keys);

  struct Press {
    bool producesKey = true;
    std::string key;
  };
  Nanos now_ = 0;
  Nanos limit_ = kNoLimit;
  TimeOfDay start_;
  std::multimap<Nanos, Press> script_;
  Reactor reactor_;
  const console::Screen* screen_ = &blank_;
  console::Screen blank_;
  std::vector<Nanos> bells_;
  std::uint64_t presents_ = 0;
  std::uint64_t waits_ = 0;
  static constexpr Nanos kNoLimit = console::kNever;
};

}  // namespace krv::host
