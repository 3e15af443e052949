#pragma once

#include <cstdint>
#include <string>

#include "console/host.h"
#include "console/player.h"
#include "console/result.h"
#include "console/sound_engine.h"
#include "console/sound_recorder.h"

namespace krv::console {

// Where the bell of an engine without an audio device goes: to the console's own bell (a
// terminal's BEL), or nowhere when the player asked for no sound at all.
enum class BellOutput { console, silent };

// Sound time kept by the host's clock: without an audio device, and on the simulated host
// whose clock is virtual. The player is brought up to the present whenever the console looks
// at it, tick by tick on the same grid as the clock, so every entry lasts exactly its ticks.
class ClockSoundEngine : public SoundEngine {
 public:
  // `silentBecause` is what the program tells the player about the missing sound.
  explicit ClockSoundEngine(Host& host, SoundRecorder* recorder = nullptr,
                            BellOutput bell = BellOutput::console,
                            std::string silentBecause = "no audio device");

  void withPlayer(const std::function<void(Player&)>& fn) override;
  [[nodiscard]] Nanos deadlineAfterTicks(std::int64_t ticks) override;
  void bell() override;
  void shutdown() override;
  [[nodiscard]] Result<void> audible() override { return audible_; }

 private:
  void catchUp();

  Host& host_;
  SoundRecorder* recorder_;
  BellOutput bell_;
  Result<void> audible_;
  Player player_;
  std::int64_t tick_;
};

}  // namespace krv::console
