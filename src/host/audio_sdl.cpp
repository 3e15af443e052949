#include "host/audio_sdl.h"

#include "host/sdl_module.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

namespace krv::host {

namespace {

// The blocks the device takes from its queue at a time: about 5 ms at 48000 Hz. The queue
// must hold one whole block whenever the device comes for it, so this bounds the latency.
constexpr int kBufferSamples = 256;
// Enough for every segment between two visits of the game thread: each entry taken adds at
// most one, and continuations and idle time merge into the last.
constexpr std::size_t kSegmentReserve = 4 * console::Player::kCapacity;

// The device's queue as the pump sees it. SDL takes a whole block from the queue when the
// device needs one and plays it over the next block's time; counting the part of that block
// not yet played as queued makes the count drain smoothly, as the sound does.
class SdlOutput : public SampleOutput {
 public:
  SdlOutput(const krv_sdl_interface_table& sdl, std::uint32_t device, int blockSamples)
      : sdl_(sdl), device_(device), block_(blockSamples) {}

  std::int64_t unplayedSamples() override {
    const std::int64_t queued = sdl_.audio_queued_bytes(device_) / sizeof(std::int16_t);
    const std::int64_t taken = pushed_ - queued;
    const auto now = std::chrono::steady_clock::now();
    if (taken != taken_) {
      taken_ = taken;
      takenAt_ = now;
    }
    if (!playing_ || taken == 0) return queued;
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - takenAt_);
    const std::int64_t played = since.count() * kSampleRate / 1'000'000'000;
    return queued + std::max<std::int64_t>(0, block_ - played);
  }
  void push(std::span<const std::int16_t> samples) override {
    if (sdl_.audio_queue(device_, samples.data(),
                         static_cast<std::uint32_t>(samples.size_bytes())) != 0) {
      pushed_ += static_cast<std::int64_t>(samples.size());
    }
  }
  void pause() override {
    sdl_.audio_pause(device_, 1);
    playing_ = false;
  }
  void resume() override {
    sdl_.audio_pause(device_, 0);
    playing_ = true;
  }
  void clear() override {
    sdl_.audio_clear(device_);
    pushed_ = 0;
    taken_ = 0;
  }

 private:
  const krv_sdl_interface_table& sdl_;
  std::uint32_t device_;
  std::int64_t block_;
  bool playing_ = false;
  std::int64_t pushed_ = 0;
  std::int64_t taken_ = 0;
  std::chrono::steady_clock::time_point takenAt_{};
};

}  // namespace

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
  const std::int64_t due =
      parkedTick_ +
      console::soundTickAt(std::chrono::duration_cast<std::chrono::nanoseconds>(parkedFor).count());
  clock_.rest(player_, due - clock_.ticks(),
              [this](const console::Player::Segment& segment, std::int64_t) { record(segment); });
}

void SharedPlayer::unparkIfSounding() {
  if (!parked_ || clock_.quiet(player_)) return;
  parked_ = false;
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
  parkedAt_ = std::chrono::steady_clock::now();
  parkedTick_ = clock_.ticks();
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

SdlSoundEngine::SdlSoundEngine(const krv_sdl_interface_table& sdl, Host& host,
                               console::SoundRecorder* recorder)
    : sdl_(sdl), host_(host), recorder_(recorder), shared_(host) {}

console::Result<std::unique_ptr<SdlSoundEngine>> SdlSoundEngine::open(
    Host& host, console::SoundRecorder* recorder) {
  auto sdl = sdlModule();
  if (!sdl) return sdl.failure();
  std::unique_ptr<SdlSoundEngine> engine(new SdlSoundEngine(**sdl, host, recorder));
  std::array<char, 512> error{};
  int block = 0;
  engine->device_ = (*sdl)->audio_open(kSampleRate, kBufferSamples, &block, error.data(),
                                        error.size());
  if (engine->device_ == 0) return console::Failure{error.data()};
  // Opened paused; the pump resumes it when there is sound, and pauses it again after.
  engine->output_ = std::make_unique<SdlOutput>(**sdl, engine->device_, block);
  engine->pump_ = std::make_unique<SamplePump>(engine->shared_, *engine->output_,
                                               block + SamplePump::kSafetySamples);
  return engine;
}

SdlSoundEngine::~SdlSoundEngine() {
  shutdown();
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
  if (device_ != 0) {
    sdl_.audio_close(device_);
    device_ = 0;
  }
  shared_.drainTo(recorder_);
}

}  // namespace krv::host
