#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "console/clock_sound_engine.h"
#include "console/host.h"
#include "console/result.h"
#include "console/sound_engine.h"

namespace krv::host {

using console::Host;

// Opens the audio device on a thread of its own, begun once the game's first screen is out:
// probing the audio drivers takes longer than drawing, and the first sound comes a second
// later. The first use waits for the opening to end (and begins it, if nothing has), but
// never past the deadline counted from begin(): a sound server that takes the connection and
// never answers would otherwise hold the game for libpulse's half-minute timeouts. Past it,
// or without a device, sound time falls back to the host's clock with every timing intact,
// and the opening, should it ever end, is closed again by its own thread.
class DeferredSoundEngine : public console::SoundEngine {
 public:
  // Returns the opened engine, recording to the recorder it is given, or why there is none.
  using Opener = std::function<console::Result<std::unique_ptr<console::SoundEngine>>(
      console::SoundRecorder*)>;
  // One second: a server that answers at all opens a stream in tens of milliseconds, and the
  // first menu's first note comes about a second after its first screen.
  static constexpr std::chrono::milliseconds kDeadline{1000};

  // `whileWaiting` runs every few milliseconds while the first use waits: it may throw, so
  // that an ending signal acts at once rather than after the wait.
  DeferredSoundEngine(Host& host, console::SoundRecorder* recorder, Opener open,
                      std::function<void()> whileWaiting = {},
                      std::chrono::nanoseconds deadline = kDeadline);
  // Where the opening failed in time (not where it ran out of it), `fallback` is tried on the
  // game thread at the first use.
  void fallBackTo(Opener fallback) { fallback_ = std::move(fallback); }
  ~DeferredSoundEngine() override;
  DeferredSoundEngine(const DeferredSoundEngine&) = delete;
  DeferredSoundEngine& operator=(const DeferredSoundEngine&) = delete;

  // Begins the opening; once only.
  void begin();

  void withPlayer(const std::function<void(console::Player&)>& fn) override;
  [[nodiscard]] console::Nanos deadlineAfterTicks(std::int64_t ticks) override;
  void bell() override;
  // Waits for nothing: an opening not yet decided is left to end on its own.
  void shutdown() override;
  // Waits for the opening to end, up to the deadline, unless the game was shut down first.
  [[nodiscard]] console::Result<void> audible() override;
  [[nodiscard]] console::Result<void> outputLasted() const override;
  // The opened engine's, once the opening has ended (waiting for it as the first use does).
  [[nodiscard]] console::SoundFollower* follower() override { return engine().follower(); }

 private:
  struct Opening;
  console::SoundEngine& engine();
  void abandon();

  Host& host_;
  console::SoundRecorder* recorder_;
  Opener open_;
  Opener fallback_;
  std::function<void()> whileWaiting_;
  std::chrono::nanoseconds deadline_;
  std::chrono::steady_clock::time_point due_{};
  std::shared_ptr<Opening> opening_;
  std::unique_ptr<console::SoundEngine> engine_;
  bool shutDown_ = false;
};

}  // namespace krv::host
