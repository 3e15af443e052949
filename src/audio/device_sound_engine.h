#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "audio/audio_drivers.h"
#include "audio/sample_output.h"
#include "audio/sample_pump.h"
#include "audio/shared_player.h"
#include "audio/sound_clock.h"
#include "console/host.h"
#include "console/result.h"
#include "console/sound_engine.h"
#include "console/sound_recorder.h"

namespace krv::host {

// Sound through an output: a pump thread of ours owns sound time, rendering the shared player
// one tick at a time into the output, kept ahead of what has been heard, so the player moves
// on in steps of one tick. A device that goes away hands over to a stand-in that keeps time,
// and outputLasted() says why once the game is over. No window is opened.
//
// As a follower it plays a model's sound (a demo's) on the model's ticks: a sound that begins
// in silence begins a lead's worth of ticks after the device does, which keeps the device that
// far behind the model's clock, as far as a game's own sound is behind what the game sees,
// and each tick is rendered once the model has settled it.
class DeviceSoundEngine : public console::SoundEngine, private console::SoundFollower {
 public:
  // Everything sounded also goes to `recorder` when one is given. Time is `clock`'s.
  DeviceSoundEngine(Host& host, console::SoundRecorder* recorder, OpenedOutput opened,
                    SoundClock& clock = steadySoundClock());
  // The first device `threads`' drivers find; the failure says why there is none. A driver
  // nobody can hear (SDL's dummy and disk drivers) counts as no device.
  static console::Result<std::unique_ptr<DeviceSoundEngine>> open(
      Host& host, console::SoundRecorder* recorder, DriverThreads threads = DriverThreads::all);
  ~DeviceSoundEngine() override;
  DeviceSoundEngine(const DeviceSoundEngine&) = delete;
  DeviceSoundEngine& operator=(const DeviceSoundEngine&) = delete;

  void withPlayer(const std::function<void(console::Player&)>& fn) override;
  [[nodiscard]] console::Nanos deadlineAfterTicks(std::int64_t ticks) override;
  void bell() override;
  void shutdown() override;
  [[nodiscard]] console::Result<void> outputLasted() const override;
  [[nodiscard]] console::SoundFollower* follower() override { return this; }

  // The way the sound goes, in words: PulseAudio's own API or SDL's audio output.
  [[nodiscard]] const std::string& route() const { return route_; }

 private:
  void followFrom(std::int64_t origin) override;
  void changed(std::span<const console::FollowedChange> changes, std::int64_t tick,
               const console::Player& model) override;
  void waiting(std::int64_t tick, bool keyMayEndIt) override;
  void waited() override;

  Host& host_;
  console::SoundRecorder* recorder_;
  std::string route_;
  SharedPlayer shared_;
  std::unique_ptr<FallbackOutput> output_;
  std::unique_ptr<SamplePump> pump_;
  // Once shut down, the pump is gone and the output closed, kept for outputLasted().
  bool closed_ = false;
  // The ticks a follower's pre-roll lasts: those that hold the pump's lead.
  std::int64_t preRoll_;
};

}  // namespace krv::host
