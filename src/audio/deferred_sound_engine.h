#pragma once

#include <functional>
#include <future>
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
// later. The first use waits for the opening to end (and begins it, if nothing has); without a
// device, sound time falls back to the host's clock, with every timing intact.
class DeferredSoundEngine : public console::SoundEngine {
 public:
  // Returns the opened engine, or why there is none.
  using Opener = std::function<console::Result<std::unique_ptr<console::SoundEngine>>()>;

  DeferredSoundEngine(Host& host, console::SoundRecorder* recorder, Opener open);
  ~DeferredSoundEngine() override;
  DeferredSoundEngine(const DeferredSoundEngine&) = delete;
  DeferredSoundEngine& operator=(const DeferredSoundEngine&) = delete;

  // Begins the opening; once only.
  void begin();

  void withPlayer(const std::function<void(console::Player&)>& fn) override;
  [[nodiscard]] console::Nanos deadlineAfterTicks(std::int64_t ticks) override;
  void bell() override;
  void shutdown() override;
  // Waits for the opening to end.
  [[nodiscard]] std::optional<std::string> silentBecause() override;
  [[nodiscard]] std::string lostWhy() const override;

 private:
  console::SoundEngine& engine();

  Host& host_;
  console::SoundRecorder* recorder_;
  Opener open_;
  std::future<console::Result<std::unique_ptr<console::SoundEngine>>> opening_;
  std::unique_ptr<console::SoundEngine> engine_;
};

}  // namespace krv::host
