#include "host/audio_sdl.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <utility>

namespace krv::host {

namespace {

// About 10 ms at 48000 Hz: short enough that the player's wake-ups reach the game promptly.
constexpr int kBufferSamples = 512;
// Enough for every segment between two visits of the game thread: each entry taken adds at
// most one, and continuations and idle time merge into the last.
constexpr std::size_t kSegmentReserve = 4 * console::Player::kCapacity;

bool inaudibleDriver(std::string_view driver) {
  return driver == "dummy" || driver == "disk";
}

// Audio libraries report failed probes on stderr (ALSA with no sound card prints a screenful),
// which would land on top of the game's screen. SDL gives the reason that matters anyway.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    saved_ = ::dup(STDERR_FILENO);
    if (saved_ >= 0) ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace

SharedPlayer::SharedPlayer(Host& host) : host_(host) {
  pending_.reserve(kSegmentReserve);
  draining_.reserve(kSegmentReserve);
}

void SharedPlayer::render(std::span<std::int16_t> out) {
  SampleClock::Progress progress;
  {
    const std::lock_guard lock(mutex_);
    progress =
        clock_.render(player_, out, [this](const console::Player::Segment& segment, std::int64_t) {
          if (!pending_.empty() && !segment.startsEntry) {
            console::Player::Segment& last = pending_.back();
            if (last.frequency == segment.frequency && last.kind == segment.kind &&
                last.idle == segment.idle) {
              last.ticks += segment.ticks;
              return;
            }
          }
          pending_.push_back(segment);
        });
  }
  if (progress.changed) host_.wake();
}

void SharedPlayer::withPlayer(const std::function<void(console::Player&)>& fn) {
  const std::lock_guard lock(mutex_);
  fn(player_);
}

void SharedPlayer::bell() {
  const std::lock_guard lock(mutex_);
  clock_.bell();
}

void SharedPlayer::stop() {
  const std::lock_guard lock(mutex_);
  player_.stop();
  clock_.silence();
}

void SharedPlayer::drainTo(console::SoundRecorder* recorder) {
  {
    const std::lock_guard lock(mutex_);
    std::swap(pending_, draining_);
  }
  if (recorder != nullptr) {
    for (const console::Player::Segment& segment : draining_) recorder->segment(segment);
  }
  draining_.clear();
}

SdlSoundEngine::SdlSoundEngine(Host& host, console::SoundRecorder* recorder)
    : host_(host), recorder_(recorder), shared_(host) {}

std::unique_ptr<SdlSoundEngine> SdlSoundEngine::open(Host& host, console::SoundRecorder* recorder,
                                                     std::string* why) {
  auto fail = [why](std::string reason) -> std::unique_ptr<SdlSoundEngine> {
    if (why != nullptr) *why = std::move(reason);
    return nullptr;
  };
  const QuietStderr quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail(SDL_GetError());
  const char* driver = SDL_GetCurrentAudioDriver();
  if (driver == nullptr || inaudibleDriver(driver)) {
    std::string reason = "no audio device";
    if (driver != nullptr) reason += std::string(" (SDL driver '") + driver + "')";
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return fail(reason);
  }

  std::unique_ptr<SdlSoundEngine> engine(new SdlSoundEngine(host, recorder));
  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = kBufferSamples;
  want.callback = &SdlSoundEngine::callback;
  want.userdata = engine.get();
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the device wants, so the clock stays at
  // exactly 48000 samples per second of sound.
  engine->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (engine->device_ == 0) {
    std::string reason = SDL_GetError();
    engine.reset();  // its destructor leaves the subsystem
    return fail(reason.empty() ? "no audio device" : reason);
  }
  SDL_PauseAudioDevice(engine->device_, 0);
  return engine;
}

SdlSoundEngine::~SdlSoundEngine() {
  shutdown();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlSoundEngine::callback(void* self, std::uint8_t* stream, int bytes) {
  auto* engine = static_cast<SdlSoundEngine*>(self);
  // The stream is aligned for the format asked for.
  engine->shared_.render(std::span(reinterpret_cast<std::int16_t*>(stream),
                                   static_cast<std::size_t>(bytes) / sizeof(std::int16_t)));
}

void SdlSoundEngine::withPlayer(const std::function<void(console::Player&)>& fn) {
  shared_.withPlayer(fn);
  shared_.drainTo(recorder_);
}

console::Nanos SdlSoundEngine::deadlineAfterTicks(std::int64_t ticks) {
  shared_.drainTo(recorder_);
  // The callback wakes the host when the player moves on; this is only the latest moment to
  // look again should a wake-up be missed.
  return host_.now() + console::soundTickStart(ticks);
}

void SdlSoundEngine::bell() {
  shared_.drainTo(recorder_);
  if (device_ != 0) shared_.bell();
  if (recorder_ != nullptr) recorder_->bell();
}

void SdlSoundEngine::shutdown() {
  shared_.stop();
  if (device_ != 0) {
    // Waits for a callback under way to finish; none runs afterwards.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
  }
  shared_.drainTo(recorder_);
}

}  // namespace krv::host
