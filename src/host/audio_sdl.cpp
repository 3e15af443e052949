#include "host/audio_sdl.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace krv::host {

namespace {

// The blocks the device takes from its queue at a time: about 5 ms at 48000 Hz. The queue
// must hold one whole block whenever the device comes for it, so this bounds the latency.
constexpr int kBufferSamples = 256;
// Enough for every segment between two visits of the game thread: each entry taken adds at
// most one, and continuations and idle time merge into the last.
constexpr std::size_t kSegmentReserve = 4 * console::Player::kCapacity;

// Below this a sample is at most the faint tail of a fade: not yet a sound one hears.
constexpr int kAudible = 256;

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

// The device's queue as the pump sees it. SDL takes a whole block from the queue when the
// device needs one and plays it over the next block's time; counting the part of that block
// not yet played as queued makes the count drain smoothly, as the sound does.
//
// SDL keeps its audio thread writing blocks to the device even while the device is paused,
// silence included: about a core's 1 % against a sound server. So a parked pump holds the
// device's lock instead, which stops that thread before its next block and lets the stream
// run dry on silence (the pump parks only once what it pushed has played out). Releasing
// the lock lets the thread take the next block at once, well under a millisecond. Closing
// the device when parked would cost as little to reopen, but SDL's close waits for the
// server to drain the stream, over a second against PulseAudio's null sink.
//
// When the device goes away (the sound server ended), the output carries on as a stand-in
// that drains 48000 samples a second of the steady clock: the game goes on silent, every
// timing intact, and the engine says why once the game is over.
class SdlOutput : public SampleOutput {
 public:
  SdlOutput(SDL_AudioDeviceID device, int blockSamples, std::atomic<bool>* lost,
            std::string* lostWhy)
      : device_(device), block_(blockSamples), lost_(lost), lostWhy_(lostWhy) {}

  std::int64_t unplayedSamples() override {
    if (device_ == 0) return standIn_.unplayedSamples();
    if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) return loseDevice();
    const std::int64_t queued = SDL_GetQueuedAudioSize(device_) / sizeof(std::int16_t);
    const std::int64_t taken = pushed_ - queued;
    const auto now = std::chrono::steady_clock::now();
    if (taken != taken_) {
      taken_ = taken;
      takenAt_ = now;
    }
    if (stalled_ || taken == 0) return queued;
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - takenAt_);
    const std::int64_t played = since.count() * kSampleRate / 1'000'000'000;
    return queued + std::max<std::int64_t>(0, block_ - played);
  }
  std::int64_t untakenSamples() override {
    if (device_ == 0) return standIn_.untakenSamples();
    return SDL_GetQueuedAudioSize(device_) / sizeof(std::int16_t);
  }
  void push(std::span<const std::int16_t> samples) override {
    if (device_ == 0) {
      standIn_.push(samples);
    } else if (SDL_QueueAudio(device_, samples.data(),
                              static_cast<std::uint32_t>(samples.size_bytes())) == 0) {
      if (armed_.load() && soundIndex_.load() < 0) {
        const auto loud = std::find_if(samples.begin(), samples.end(),
                                       [](std::int16_t v) { return std::abs(v) >= kAudible; });
        if (loud != samples.end()) soundIndex_.store(pushed_.load() + (loud - samples.begin()));
      }
      pushed_ += static_cast<std::int64_t>(samples.size());
    }
  }
  void pause() override {
    if (device_ == 0) {
      standIn_.pause();
    } else if (!stalled_) {
      SDL_LockAudioDevice(device_);
      stalled_ = true;
    }
  }
  void resume() override {
    if (device_ == 0) {
      standIn_.resume();
      return;
    }
    release();
  }
  void clear() override {
    if (device_ == 0) {
      standIn_.clear();
      return;
    }
    SDL_ClearQueuedAudio(device_);
    pushed_ = 0;
    taken_ = 0;
  }
  // The pump thread ends: the lock is its to give back, and the device closes when the engine
  // is done with it.
  void finish() override {
    if (device_ == 0) return;
    clear();
    SDL_PauseAudioDevice(device_, 1);
    release();
    releaseSdlThreadState();
  }
  // For measuring latency from another thread: the first audible sample pushed after arm(),
  // and whether the device has taken it from its queue (handed it to the server) by now.
  void arm() {
    soundIndex_.store(-1);
    armed_.store(true);
  }
  bool firstSoundTaken() {
    const std::int64_t index = soundIndex_.load();
    if (index < 0 || device_ == 0) return false;
    const std::int64_t queued = SDL_GetQueuedAudioSize(device_) / sizeof(std::int16_t);
    return pushed_.load() - queued > index;
  }
  // The device, for closing; 0 once it was lost and closed.
  [[nodiscard]] SDL_AudioDeviceID device() const { return device_; }

 private:
  void release() {
    if (!stalled_) return;
    stalled_ = false;
    SDL_UnlockAudioDevice(device_);
  }
  std::int64_t loseDevice() {
    const std::int64_t queued = SDL_GetQueuedAudioSize(device_) / sizeof(std::int16_t);
    release();
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    *lostWhy_ = "the audio device went away";
    lost_->store(true, std::memory_order_release);
    // What the device still held plays on in the stand-in, so sound time does not jump.
    standIn_.resume();
    std::array<std::int16_t, 512> silence{};
    for (std::int64_t left = queued; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::int64_t>(left, static_cast<std::int64_t>(silence.size())));
      standIn_.push(std::span<const std::int16_t>(silence.data(), n));
      left -= static_cast<std::int64_t>(n);
    }
    return standIn_.unplayedSamples();
  }

  SDL_AudioDeviceID device_;
  std::int64_t block_;
  std::atomic<bool>* lost_;
  std::string* lostWhy_;
  bool stalled_ = false;
  std::atomic<std::int64_t> pushed_{0};
  std::atomic<bool> armed_{false};
  std::atomic<std::int64_t> soundIndex_{-1};
  std::int64_t taken_ = 0;
  std::chrono::steady_clock::time_point takenAt_{};
  RealTimeOutput standIn_;
};

SharedPlayer::SharedPlayer(Host& host) : host_(host) {
  pending_.reserve(kSegmentReserve);
  draining_.reserve(kSegmentReserve);
}

void SharedPlayer::record(const console::Player::Segment& segment) {
  if (!pending_.empty() && !segment.startsEntry) {
    console::Player::Segment& last = pending_.back();
    if (last.frequency == segment.frequency && last.kind == segment.kind &&
        last.idle == segment.idle) {
      last.ticks += segment.ticks;
      return;
    }
  }
  pending_.push_back(segment);
}

bool SharedPlayer::render(std::span<std::int16_t> out) {
  SampleClock::Progress progress;
  bool quiet = false;
  {
    const std::lock_guard lock(mutex_);
    progress = clock_.render(
        player_, out,
        [this](const console::Player::Segment& segment, std::int64_t) { record(segment); });
    quiet = clock_.quiet(player_);
  }
  if (progress.changed) host_.wake();
  return quiet;
}

std::size_t SharedPlayer::renderTick(std::span<std::int16_t> out, bool* quietAfter) {
  std::size_t n = 0;
  {
    const std::lock_guard lock(mutex_);
    n = std::min(out.size(), static_cast<std::size_t>(clock_.samplesToNextTick()));
  }
  // Only this thread renders, so the count cannot change in between.
  const bool quiet = render(out.first(n));
  if (quietAfter != nullptr) *quietAfter = quiet;
  return n;
}

void SharedPlayer::catchUpParked() {
  const auto parkedFor = std::chrono::steady_clock::now() - parkedAt_;
  if (parkedFor.count() <= 0) return;
  const std::int64_t due =
      parkedTick_ +
      console::soundTickAt(std::chrono::duration_cast<std::chrono::nanoseconds>(parkedFor).count());
  clock_.rest(player_, due - clock_.ticks(),
              [this](const console::Player::Segment& segment, std::int64_t) { record(segment); });
}

void SharedPlayer::unparkIfSounding() {
  if (!parked_ || !clock_.sounding(player_)) return;
  parked_ = false;
  // Sound resumes on the tick the idle time was brought up to, not at the moment asked, so no
  // part of a tick is lost at each start.
  runningFrom_ =
      parkedAt_ + std::chrono::nanoseconds(console::soundTickStart(clock_.ticks() - parkedTick_));
  runningFromTick_ = clock_.ticks();
  changed_.notify_all();
}

void SharedPlayer::withPlayer(const std::function<void(console::Player&)>& fn) {
  const std::lock_guard lock(mutex_);
  if (parked_) catchUpParked();
  fn(player_);
  unparkIfSounding();
}

void SharedPlayer::bell() {
  const std::lock_guard lock(mutex_);
  if (parked_) catchUpParked();
  clock_.bell();
  unparkIfSounding();
}

void SharedPlayer::stop() {
  const std::lock_guard lock(mutex_);
  // The silence since the last sound belongs to the run too (a recording covers all of it).
  if (parked_) catchUpParked();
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

bool SharedPlayer::parkIfQuiet() {
  const std::lock_guard lock(mutex_);
  if (!clock_.quiet(player_)) return false;
  parked_ = true;
  // Idle time counts on from where the rendering stands, on the steady clock as it was when
  // the sound began: a device takes what it is given at its own pace (a stream starting up
  // takes a few blocks at once), and counting from when it has taken the last would move
  // every later sound against the game's pauses by that much.
  parkedTick_ = clock_.ticks();
  parkedAt_ = runningFrom_ +
              std::chrono::nanoseconds(console::soundTickStart(parkedTick_ - runningFromTick_));
  return true;
}

bool SharedPlayer::parked() {
  const std::lock_guard lock(mutex_);
  return parked_;
}

void SharedPlayer::sleepUntil(SteadyTime deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [this] { return closed_; });
}

void SharedPlayer::sleepWhileParked(SteadyTime deadline) {
  std::unique_lock lock(mutex_);
  const auto done = [this] { return closed_ || !parked_; };
  if (deadline == SteadyTime::max()) {
    changed_.wait(lock, done);
  } else {
    changed_.wait_until(lock, deadline, done);
  }
}

void SharedPlayer::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool SharedPlayer::closed() {
  const std::lock_guard lock(mutex_);
  return closed_;
}

SdlSoundEngine::SdlSoundEngine(Host& host, console::SoundRecorder* recorder)
    : host_(host), recorder_(recorder), shared_(host) {}

void releaseSdlThreadState() {
  SDL_TLSCleanup();
}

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
  // No callback: the pump queues the samples, and SDL plays them from its queue.
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the device wants, so the clock stays at
  // exactly 48000 samples per second of sound.
  engine->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (engine->device_ == 0) {
    std::string reason = SDL_GetError();
    engine.reset();  // its destructor leaves the subsystem
    return fail(reason.empty() ? "no audio device" : reason);
  }
  // A new stream takes most of a second to start against PulseAudio's null sink: SDL hands
  // over its first block and then waits for the server that long. So it starts here, on a
  // little silence, while the first screen draws; the pump's first park waits for that to
  // play before it stops the device, and the first note does not wait.
  engine->output_ =
      std::make_unique<SdlOutput>(engine->device_, have.samples, &engine->lost_, &engine->lostWhy_);
  const std::array<std::int16_t, 2 * kBufferSamples> silence{};
  engine->output_->push(silence);
  SDL_PauseAudioDevice(engine->device_, 0);
  engine->pump_ = std::make_unique<SamplePump>(engine->shared_, *engine->output_,
                                               have.samples + SamplePump::kSafetySamples);
  return engine;
}

void SdlSoundEngine::armFirstSound() {
  output_->arm();
}

bool SdlSoundEngine::firstSoundTaken() {
  return output_->firstSoundTaken();
}

std::string SdlSoundEngine::lostWhy() const {
  return lost_.load(std::memory_order_acquire) ? lostWhy_ : std::string();
}

SdlSoundEngine::~SdlSoundEngine() {
  SdlSoundEngine::shutdown();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlSoundEngine::withPlayer(const std::function<void(console::Player&)>& fn) {
  shared_.withPlayer(fn);
  shared_.drainTo(recorder_);
}

console::Nanos SdlSoundEngine::deadlineAfterTicks(std::int64_t ticks) {
  shared_.drainTo(recorder_);
  // The pump wakes the host when the player moves on; this is only the latest moment to look
  // again should a wake-up be missed.
  return host_.now() + console::soundTickStart(ticks);
}

void SdlSoundEngine::bell() {
  shared_.drainTo(recorder_);
  if (device_ != 0) shared_.bell();
  if (recorder_ != nullptr) recorder_->bell();
}

void SdlSoundEngine::shutdown() {
  shared_.stop();
  // Joins the pump, which drops what the device's queue still holds.
  pump_.reset();
  if (output_ && output_->device() != 0) SDL_CloseAudioDevice(output_->device());
  output_.reset();
  device_ = 0;
  shared_.drainTo(recorder_);
}

}  // namespace krv::host
