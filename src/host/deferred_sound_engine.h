#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "console/clock_sound_engine.h"
#include "console/sound_engine.h"
#include "host/host.h"

namespace krv::host {

// Opens the audio device on a thread of its own while the game draws its first screen:
// probing the audio drivers takes longer than drawing, and the first sound comes a second
// later. The first use waits for the opening to end; without a device, sound time falls back
// to the host's clock, with every timing intact.
class DeferredSoundEngine : public console::SoundEngine {
 public:
  // Returns the opened engine, or nullptr with the reason in `why`.
  using Opener = std::function<std::unique_ptr<console::SoundEngine>(std::string* why)>;

  DeferredSoundEngine(Host& host, console::SoundRecorder* recorder, Opener open);
  ~DeferredSoundEngine() override;
  DeferredSoundEngine(const DeferredSoundEngine&) = delete;
  DeferredSoundEngine& operator=(const DeferredSoundEngine&) = delete;

  void withPlayer(const std::function<void(console::Player&)>& fn) override;
  [[nodiscard]] console::Nanos deadlineAfterTicks(std::int64_t ticks) override;
  void bell() override;
  void shutdown() override;
  [[nodiscard]] std::string lostWhy() const override;

  // Whether the game ended up without a device, and why. Waits for the opening to end.
  [[nodiscard]] bool silent();
  [[nodiscard]] const std::string& whySilent();

 private:
  console::SoundEngine& engine();

  Host& host_;
  console::SoundRecorder* recorder_;
  std::string why_;
  std::future<std::unique_ptr<console::SoundEngine>> opening_;
  std::unique_ptr<console::SoundEngine> engine_;
  bool silent_ = false;
};

}  // namespace krv::host
