#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/sample_pump.h"
#include "console/clock_sound_engine.h"
#include "console/host.h"
#include "console/result.h"
#include "console/sound_engine.h"
#include "plugin/krv_sdl.h"
#include "synth/sample_clock.h"

namespace krv::host {

using console::Host;

// The player, its sample clock and the segments waiting for a recorder, behind one lock. The
// thread that owns sound time renders through it; the game thread reaches the player through
// it. Kept apart from SDL so the sharing can be exercised without a device.
class SharedPlayer {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  explicit SharedPlayer(Host& host);

  // Renders `out`, advancing the player, and wakes the host when the player changed in a way
  // a waiting game thread looks for. Returns whether all is quiet afterwards (see quiet()).
  bool render(std::span<std::int16_t> out);
  // Renders the samples up to the next tick boundary into the front of `out` (which holds a
  // tick) and returns how many; says in `after` how that left the player.
  std::size_t renderTick(std::span<std::int16_t> out, AfterTick* after = nullptr);
  // While parked, idle time is brought up to the present first; sound that becomes due
  // unparks the renderer.
  void withPlayer(const std::function<void(console::Player&)>& fn);
  void bell();
  // Stops the player and silences the output at once.
  void stop();
  // Hands the segments played since the last call to `recorder`, with the bell where it
  // rang among them, outside the lock, so file writes never hold up the renderer.
  void drainTo(console::SoundRecorder* recorder);

  // For the renderer. Parks when nothing sounds: from then on sound time follows the steady
  // clock without rendering, until the game appends or rings the bell. True when parked.
  bool parkIfQuiet();
  [[nodiscard]] bool parked();
  // The sample the next one rendered will be, counting idle time brought up to date.
  [[nodiscard]] std::int64_t samplePosition();
  // Sleeps until `deadline` or close().
  void sleepUntil(SteadyTime deadline);
  // Sleeps while parked, until `deadline` (max(): none) or close().
  void sleepWhileParked(SteadyTime deadline);
  // Ends every sleep, for good.
  void close();
  [[nodiscard]] bool closed();

 private:
  void record(const console::Player::Segment& segment);
  // Brings a parked player's idle time up to the present.
  void catchUpParked();
  // Lifts the park when there is something to render; the caller holds the lock.
  void unparkIfSounding();

  Host& host_;
  std::mutex mutex_;
  std::condition_variable changed_;
  console::Player player_;
  SampleClock clock_;
  bool parked_ = false;
  bool closed_ = false;
  SteadyTime parkedAt_;
  std::int64_t parkedTick_ = 0;
  // The steady time at which tick runningFromTick_ began, when the renderer last started.
  SteadyTime runningFrom_ = std::chrono::steady_clock::now();
  std::int64_t runningFromTick_ = 0;
  // Filled by the renderer and swapped out by the game thread; both keep their capacity, so
  // the renderer does not allocate.
  std::vector<console::Player::Segment> pending_;
  std::vector<console::Player::Segment> draining_;
  // Where the bell rang among them: before the segment of each index. A recorder rings it
  // there, on the sample the output rang it, not where the game thread happened to look.
  std::vector<std::size_t> pendingBells_;
  std::vector<std::size_t> drainingBells_;
};

// Sound through a real device: a PulseAudio stream through the PulseAudio module when a
// PulseAudio server answers (and SDL_AUDIODRIVER names no other driver), else SDL2's audio
// output through the SDL module. A pump thread of ours owns sound time: it renders one sound
// tick at a time into the output, kept ahead of what has been heard, so the player moves on in
// steps of one tick. No window is opened.
class DeviceSoundEngine : public console::SoundEngine {
 public:
  // Opens the default output; the failure says why there is none. Everything sounded also
  // goes to `recorder` when one is given. A driver nobody can hear (SDL's dummy and disk
  // drivers) counts as no device.
  static console::Result<std::unique_ptr<DeviceSoundEngine>> open(Host& host,
                                                                  console::SoundRecorder* recorder);
  // The two halves of open(), for a window, whose SDL starts its audio on the thread that
  // drew it: PulseAudio's own API, which any thread may open (failing at once when
  // SDL_AUDIODRIVER names another driver or KRV_SOUND_OUTPUT=sdl), then SDL's output on the
  // window's thread.
  static console::Result<std::unique_ptr<DeviceSoundEngine>> openPulseIfWanted(
      Host& host, console::SoundRecorder* recorder);
  static console::Result<std::unique_ptr<DeviceSoundEngine>> openSdlOutput(
      Host& host, console::SoundRecorder* recorder) {
    return openSdl(host, recorder);
  }
  ~DeviceSoundEngine() override;
  DeviceSoundEngine(const DeviceSoundEngine&) = delete;
  DeviceSoundEngine& operator=(const DeviceSoundEngine&) = delete;

  void withPlayer(const std::function<void(console::Player&)>& fn) override;
  [[nodiscard]] console::Nanos deadlineAfterTicks(std::int64_t ticks) override;
  void bell() override;
  void shutdown() override;
  [[nodiscard]] std::string lostWhy() const override;

#ifdef KRV_TEST_HOOKS
  // For the benchmark, from any thread: watch for the first audible sample rendered after
  // armFirstSound(), and see whether it has reached the sound server yet.
  void armFirstSound();
  [[nodiscard]] bool firstSoundTaken();
  // Then, what the server still had to read before it, in samples (-1: not known).
  [[nodiscard]] std::int64_t firstSoundAhead();
#endif
  // The way the sound goes, in words: PulseAudio's own API or SDL's audio output.
  [[nodiscard]] const std::string& route() const {
    return route_;
  }

 private:
  DeviceSoundEngine(Host& host, console::SoundRecorder* recorder);
  static console::Result<std::unique_ptr<DeviceSoundEngine>> openPulse(
      Host& host, console::SoundRecorder* recorder);
  static console::Result<std::unique_ptr<DeviceSoundEngine>> openSdl(
      Host& host, console::SoundRecorder* recorder);

  Host& host_;
  console::SoundRecorder* recorder_;
  SharedPlayer shared_;
  // SDL's audio subsystem, entered once, when the sound goes through SDL.
  const krv_sdl_interface_table* sdl_ = nullptr;
  std::string route_;
  std::unique_ptr<DeviceOutput> output_;
  // Set by the pump's thread when the device went away, after the reason.
  std::atomic<bool> lost_{false};
  std::string lostWhy_;
  std::unique_ptr<SamplePump> pump_;
};

}  // namespace krv::host
