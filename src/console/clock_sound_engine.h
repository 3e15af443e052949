#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/player.h"
#include "console/sound_engine.h"
#include "host/host.h"

namespace krv::console {

// Receives everything the game sounds, for example to write it to a file.
class SoundRecorder {
 public:
  virtual ~SoundRecorder() = default;
  virtual void segment(const Player::Segment& segment) = 0;
  virtual void bell() = 0;
};

// Where the bell of an engine without an audio device goes: to the console's own bell (a
// terminal's BEL), or nowhere when the player asked for no sound at all.
enum class BellOutput { console, silent };

// Sound time kept by the host's clock: without an audio device, and on the simulated host
// whose clock is virtual. The player is brought up to the present whenever the console looks
// at it, tick by tick on the same grid as the clock, so every entry lasts exactly its ticks.
class ClockSoundEngine : public SoundEngine {
 public:
  // `silentBecause` is what the program tells the player about the missing sound.
  explicit ClockSoundEngine(host::Host& host, SoundRecorder* recorder = nullptr,
                            BellOutput bell = BellOutput::console,
                            std::string silentBecause = "no audio device");

  void withPlayer(const std::function<void(Player&)>& fn) override;
  [[nodiscard]] Nanos deadlineAfterTicks(std::int64_t ticks) override;
  void bell() override;
  void shutdown() override;
  [[nodiscard]] std::optional<std::string> silentBecause() override { return silentBecause_; }

#ifdef KRV_TEST_HOOKS
  // A long test stops the log, which would grow with every game.
  void setRecorder(SoundRecorder* recorder) {
    recorder_ = recorder;
  }
#endif

 private:
  void catchUp();

  host::Host& host_;
  SoundRecorder* recorder_;
  BellOutput bell_;
  std::string silentBecause_;
  Player player_;
  std::int64_t tick_;
};

}  // namespace krv::console
