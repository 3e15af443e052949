#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/clock_sound_engine.h"
#include "console/host.h"
#include "console/player.h"
#include "console/sound_engine.h"
#include "demo/demo_file.h"

namespace krv::host {

using console::Host;
using console::Nanos;

// The digest of one screen as presented at moment `at`.
[[nodiscard]] std::uint64_t frameDigest(const console::Screen& screen, Nanos at);

// What recording and replaying share: the clock the game sees. It stands still while the game
// works and moves only when a wait ends, to the wait's deadline or to the moment a key cut it
// short; the time of day follows it from the reading taken at the start. So everything the
// game does follows from the keys and the moments they came, and a replay gives the game
// exactly the clock readings the recorded run gave it.
class DemoClock {
 public:
  DemoClock(Nanos start, std::int64_t startTimeOfDay)
      : start_(start), now_(start), tod_(startTimeOfDay) {}
  [[nodiscard]] Nanos now() const { return now_; }
  [[nodiscard]] Nanos elapsed() const { return now_ - start_; }
  [[nodiscard]] console::TimeOfDay timeOfDay() const;
  void moveTo(Nanos t) { now_ = t; }

 private:
  Nanos start_;
  Nanos now_;
  std::int64_t tod_;
};

// Told when the game's clock is held for a wait, and when the wait has ended: what plays the
// game's sound beside the game may then render up to the moment the game can next act.
class WaitWatch {
 public:
  virtual ~WaitWatch() = default;
  // The game acts again at `until` at the latest; `keyMayEndIt`: at the moment a key comes,
  // when one comes sooner, that moment being the host's clock reading once the wait is over.
  virtual void waiting(Nanos until, bool keyMayEndIt) = 0;
  virtual void waited() = 0;
};

// The one watch a recording's or a replay's waits are told to, while there is one.
class WaitNotices {
 public:
  void watchBy(WaitWatch* watch) { watch_ = watch; }
  void waiting(Nanos until, bool keyMayEndIt) const {
    if (watch_ != nullptr) watch_->waiting(until, keyMayEndIt);
  }
  void waited() const {
    if (watch_ != nullptr) watch_->waited();
  }

 private:
  WaitWatch* watch_ = nullptr;
};

// Chains the digests of every screen presented.
class FrameChain {
 public:
  std::uint64_t add(const console::Screen& screen, Nanos at);
  [[nodiscard]] std::uint64_t frames() const { return frames_; }
  [[nodiscard]] std::uint64_t digest() const { return digest_; }

 private:
  std::uint64_t frames_ = 0;
  std::uint64_t digest_ = 0xcbf29ce484222325ULL;
};

// Records a run: a host in front of the real one that writes to `sink` every answer the game
// could not have predicted, and a digest of every screen. Bytes reach the sink at every screen
// presented, so a run ended by any signal leaves a demo up to its last screen.
class DemoRecorder : public Host {
 public:
  DemoRecorder(std::unique_ptr<Host> inner, DemoSink& sink, DemoHeader header);

  void present(const console::Screen& screen) override;
  void pollInput(console::KeyBuffer& keys) override;
  void waitUntil(Nanos deadline, console::KeyBuffer& keys) override;
  [[nodiscard]] Nanos now() override { return clock_.now(); }
  [[nodiscard]] console::TimeOfDay timeOfDay() override { return clock_.timeOfDay(); }
  void ringBell() override { inner_->ringBell(); }
  void wake() override { inner_->wake(); }

  // The end of the run: how it ended, then everything written out. Once only.
  void finish(int status, const DemoOutcome& outcome);
  [[nodiscard]] Host& inner() { return *inner_; }
  [[nodiscard]] const FrameChain& chain() const { return chain_; }
  [[nodiscard]] WaitNotices& waits() { return waits_; }

 private:
  void emit(DemoEvent event);
  void flush();

  std::unique_ptr<Host> inner_;
  DemoSink& sink_;
  DemoClock clock_;
  FrameChain chain_;
  std::uint64_t plain_ = 0;
  std::vector<std::uint8_t> pending_;
  bool finished_ = false;
  WaitNotices waits_;
};

// How a replay went.
enum class ReplayState {
  running,
  matched,   // the game did everything the recording holds, to its end
  diverged,  // the game did something else than the recorded run
  ranOut,    // the file stops before the game does
  stopped    // the player pressed a key
};

// Plays a demo back: a host that answers the game from the recording. In front of a real host
// (`inner`) it shows every screen at the moment it was recorded, `speed` times faster, and a
// key pressed there ends the replay; without one it runs in virtual time as fast as it can.
// A replay that cannot go on throws ProgramExit out of the game.
class DemoPlayer : public Host {
 public:
  DemoPlayer(const Demo& demo, std::unique_ptr<Host> inner, int speed = 1);

  void present(const console::Screen& screen) override;
  void pollInput(console::KeyBuffer& keys) override;
  void waitUntil(Nanos deadline, console::KeyBuffer& keys) override;
  [[nodiscard]] Nanos now() override { return clock_.now(); }
  [[nodiscard]] console::TimeOfDay timeOfDay() override { return clock_.timeOfDay(); }
  void ringBell() override {
    if (inner_) inner_->ringBell();
  }
  void wake() override {
    if (inner_) inner_->wake();
  }

  // The game has ended by itself with `status`: compares the end with the recorded one.
  void finish(int status, const DemoOutcome& outcome);

  [[nodiscard]] ReplayState state() const { return state_; }
  // What diverged, in words.
  [[nodiscard]] const std::string& why() const { return why_; }
  [[nodiscard]] const FrameChain& chain() const { return chain_; }
  [[nodiscard]] Nanos elapsed() const { return clock_.elapsed(); }
  // The end the recording holds, if it has one.
  [[nodiscard]] const DemoEvent* recordedEnd() const;
  [[nodiscard]] Host* inner() { return inner_.get(); }
  [[nodiscard]] WaitNotices& waits() { return waits_; }

 private:
  // The recorded event that answers the game's next question, or nullptr when the question
  // was answered as predicted. Ends the replay when the recording has nothing for it.
  const DemoEvent* answer(const char* asked);
  void consume();
  [[noreturn]] void diverge(std::string why);
  [[noreturn]] void stop(ReplayState state, int status);
  // Sleeps on the real host until the clock may show moment `t`, watching for a key.
  void sleepUntil(Nanos t);
  void watchKeys();

  const Demo& demo_;
  std::unique_ptr<Host> inner_;
  int speed_;
  DemoClock clock_;
  Nanos realStart_ = 0;
  FrameChain chain_;
  std::size_t next_ = 0;
  std::uint64_t plainLeft_ = 0;
  ReplayState state_ = ReplayState::running;
  std::string why_;
  WaitNotices waits_;
};

// The sound of a recorded or replayed run. The game hears a player whose time follows the
// host's clock, which the demo fixes, so a music wait lasts the same in every replay and a
// WAV of the replay holds the same samples as one of the recording. `output`, when there is
// one, plays the same: as a follower, each change on the tick the game's player made it,
// told by `waits` how far the game's waits settle its ticks; otherwise it is handed the same
// changes at the same moments.
class MirroredSoundEngine : public console::SoundEngine,
                            private console::Player::Listener,
                            private WaitWatch {
 public:
  MirroredSoundEngine(Host& host, console::SoundRecorder* recorder,
                      std::unique_ptr<console::SoundEngine> output, WaitNotices* waits = nullptr);
  ~MirroredSoundEngine() override;
  MirroredSoundEngine(const MirroredSoundEngine&) = delete;
  MirroredSoundEngine& operator=(const MirroredSoundEngine&) = delete;

  void withPlayer(const std::function<void(console::Player&)>& fn) override;
  [[nodiscard]] Nanos deadlineAfterTicks(std::int64_t ticks) override;
  void bell() override;
  void shutdown() override;
  [[nodiscard]] console::Result<void> audible() override;
  [[nodiscard]] console::Result<void> outputLasted() const override;

 private:
  void appended(const console::SoundEntry& entry) override;
  void started() override;
  void stopped() override;
  void waiting(Nanos until, bool keyMayEndIt) override;
  void waited() override;

  // The output as a follower, once asked (at the first sound: that may wait for the device).
  console::SoundFollower* outputFollower();
  // The game's player's tick, counted from its first.
  [[nodiscard]] std::int64_t tick();

  Host& host_;
  console::ClockSoundEngine model_;
  std::unique_ptr<console::SoundEngine> output_;
  WaitNotices* waits_;
  std::int64_t origin_;
  bool askedFollower_ = false;
  console::SoundFollower* follower_ = nullptr;
  std::vector<console::FollowedChange> changes_;
};

}  // namespace krv::host
