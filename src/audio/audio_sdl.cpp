#include "audio/audio_sdl.h"

#include "platform/module_loader.h"

#include "audio/audio_pulse.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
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
class SdlOutput : public DeviceOutput {
 public:
  SdlOutput(const krv_sdl_interface_table& sdl, std::uint32_t device, int blockSamples,
            std::atomic<bool>* lost, std::string* lostWhy)
      : sdl_(sdl), device_(device), block_(blockSamples), lost_(lost), lostWhy_(lostWhy) {}

  std::int64_t unplayedSamples() override {
    if (device_ == 0) return standIn_.unplayedSamples();
    if (sdl_.audio_stopped(device_) != 0) return loseDevice();
    const std::int64_t queued = sdl_.audio_queued_bytes(device_) / sizeof(std::int16_t);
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
    return sdl_.audio_queued_bytes(device_) / sizeof(std::int16_t);
  }
  void push(std::span<const std::int16_t> samples) override {
    if (device_ == 0) {
      standIn_.push(samples);
    } else if (sdl_.audio_queue(device_, samples.data(),
                                static_cast<std::uint32_t>(samples.size_bytes())) != 0) {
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
      sdl_.audio_lock(device_);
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
    sdl_.audio_clear(device_);
    pushed_ = 0;
    taken_ = 0;
  }
  // The pump thread ends: the lock is its to give back, and the device closes when the engine
  // is done with it.
  void finish() override {
    if (device_ == 0) return;
    clear();
    sdl_.audio_pause(device_, 1);
    release();
    sdl_.thread_done();
  }
  void close() override {
    if (device_ != 0) sdl_.audio_close(device_);
    device_ = 0;
  }
#ifdef KRV_TEST_HOOKS
  // The device has taken the sample from its queue: handed it to the server.
  void arm() override {
    soundIndex_.store(-1);
    armed_.store(true);
  }
  bool firstSoundTaken() override {
    const std::int64_t index = soundIndex_.load();
    if (index < 0 || device_ == 0) return false;
    const std::int64_t queued = sdl_.audio_queued_bytes(device_) / sizeof(std::int16_t);
    return pushed_.load() - queued > index;
  }
#endif

 private:
  void release() {
    if (!stalled_) return;
    stalled_ = false;
    sdl_.audio_unlock(device_);
  }
  std::int64_t loseDevice() {
    const std::int64_t queued = sdl_.audio_queued_bytes(device_) / sizeof(std::int16_t);
    release();
    sdl_.audio_close(device_);
    device_ = 0;
    *lostWhy_ = "the audio device went away";
    lost_->store(true, std::memory_order_release);
    // What the device still held plays on in the stand-in.
    return standIn_.takeOver(queued);
  }

  const krv_sdl_interface_table& sdl_;
  std::uint32_t device_;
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
  pendingBells_.reserve(kSegmentReserve);
  drainingBells_.reserve(kSegmentReserve);
}

void SharedPlayer::record(const console::Player::Segment& segment) {
  const bool bellBefore = !pendingBells_.empty() && pendingBells_.back() == pending_.size();
  if (!pending_.empty() && !segment.startsEntry && !bellBefore) {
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

std::size_t SharedPlayer::renderTick(std::span<std::int16_t> out, AfterTick* after) {
  std::size_t n = 0;
  SampleClock::Progress progress;
  {
    const std::lock_guard lock(mutex_);
    n = std::min(out.size(), static_cast<std::size_t>(clock_.samplesToNextTick()));
    progress = clock_.render(
        player_, out.first(n),
        [this](const console::Player::Segment& segment, std::int64_t) { record(segment); });
    if (after != nullptr) {
      after->quiet = clock_.quiet(player_);
      after->busy = player_.busy();
      after->idle = player_.idle();
      after->ticksUntilIdle = player_.ticksUntilIdle();
      after->bellLeft = clock_.bellSamplesLeft();
    }
  }
  if (progress.changed) host_.wake();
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
  pendingBells_.push_back(pending_.size());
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
    std::swap(pendingBells_, drainingBells_);
  }
  if (recorder != nullptr) {
    std::size_t bell = 0;
    for (std::size_t i = 0; i <= draining_.size(); ++i) {
      for (; bell < drainingBells_.size() && drainingBells_[bell] == i; ++bell) recorder->bell();
      if (i < draining_.size()) recorder->segment(draining_[i]);
    }
  }
  draining_.clear();
  drainingBells_.clear();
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

std::int64_t SharedPlayer::samplePosition() {
  const std::lock_guard lock(mutex_);
  return clock_.samples();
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

DeviceSoundEngine::DeviceSoundEngine(Host& host, console::SoundRecorder* recorder)
    : host_(host), recorder_(recorder), shared_(host) {}

namespace {

// PulseAudio's own API is tried first unless SDL_AUDIODRIVER names another of SDL's drivers,
// or KRV_SOUND_OUTPUT=sdl asks for SDL's output whatever its driver (a maintainer's way to
// hear SDL's own PulseAudio driver).
bool pulseWanted() {
  if (const char* output = std::getenv("KRV_SOUND_OUTPUT"); output != nullptr) {
    if (std::string_view(output) == "sdl") return false;
  }
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  return driver == nullptr || *driver == '\0' || std::string_view(driver) == "pulseaudio" ||
         std::string_view(driver) == "pipewire";
}

}  // namespace

console::Result<std::unique_ptr<DeviceSoundEngine>> DeviceSoundEngine::openPulseIfWanted(
    Host& host, console::SoundRecorder* recorder) {
  if (!pulseWanted()) return console::Failure{"SDL's output was asked for"};
  return openPulse(host, recorder);
}

console::Result<std::unique_ptr<DeviceSoundEngine>> DeviceSoundEngine::open(
    Host& host, console::SoundRecorder* recorder) {
  if (pulseWanted()) {
    if (auto engine = openPulse(host, recorder)) return engine;
  }
  return openSdl(host, recorder);
}

// Against SDL's audio output through PulseAudio, SDL's audio thread takes a block every 5 ms
// and the server holds one block: the process woke some 1400 times a second while a tune
// played (2.7 % of a core), and a wake-up late by a block split a note. Through the server's
// own API the server holds 64 ms and asks for 24 ms at a time.
console::Result<std::unique_ptr<DeviceSoundEngine>> DeviceSoundEngine::openPulse(
    Host& host, console::SoundRecorder* recorder) {
  auto pulse = pulseModule();
  if (!pulse) return pulse.failure();
  std::array<char, 512> error{};
  krv_pulse_stream* stream =
      (*pulse)->open(kSampleRate, static_cast<int>(PulseOutput::kBufferSamples),
                     static_cast<int>(PulseOutput::kRequestSamples), error.data(), error.size());
  if (stream == nullptr) return console::Failure{error.data()};
  std::unique_ptr<DeviceSoundEngine> engine(new DeviceSoundEngine(host, recorder));
  engine->route_ = "pulseaudio, the server's own API";
  engine->output_ =
      std::make_unique<PulseOutput>(**pulse, stream, &engine->lost_, &engine->lostWhy_);
  engine->pump_ =
      std::make_unique<SamplePump>(engine->shared_, *engine->output_, PulseOutput::pacing());
  return engine;
}

console::Result<std::unique_ptr<DeviceSoundEngine>> DeviceSoundEngine::openSdl(
    Host& host, console::SoundRecorder* recorder) {
  auto sdl = sdlModule();
  if (!sdl) return sdl.failure();
  std::array<char, 512> error{};
  int block = 0;
  const std::uint32_t device =
      (*sdl)->audio_open(kSampleRate, kBufferSamples, &block, error.data(), error.size());
  if (device == 0) return console::Failure{error.data()};
  std::unique_ptr<DeviceSoundEngine> engine(new DeviceSoundEngine(host, recorder));
  engine->sdl_ = *sdl;
  engine->route_ = "SDL's audio output";
  // A new stream takes most of a second to start against PulseAudio's null sink: SDL hands
  // over its first block and then waits for the server that long. So it starts here, on a
  // little silence, while the first screen draws; the pump's first park waits for that to
  // play before it stops the device, and the first note does not wait.
  auto output =
      std::make_unique<SdlOutput>(**sdl, device, block, &engine->lost_, &engine->lostWhy_);
  const std::array<std::int16_t, 2 * kBufferSamples> silence{};
  output->push(silence);
  (*sdl)->audio_pause(device, 0);
  engine->output_ = std::move(output);
  engine->pump_ = std::make_unique<SamplePump>(engine->shared_, *engine->output_,
                                               block + SamplePump::kSafetySamples);
  return engine;
}

#ifdef KRV_TEST_HOOKS
void DeviceSoundEngine::armFirstSound() {
  output_->arm();
}

bool DeviceSoundEngine::firstSoundTaken() {
  return output_->firstSoundTaken();
}

std::int64_t DeviceSoundEngine::firstSoundAhead() {
  return output_->firstSoundAhead();
}
#endif

std::string DeviceSoundEngine::lostWhy() const {
  return lost_.load(std::memory_order_acquire) ? lostWhy_ : std::string();
}

DeviceSoundEngine::~DeviceSoundEngine() {
  DeviceSoundEngine::shutdown();
  if (sdl_ != nullptr) sdl_->audio_leave();
}

void DeviceSoundEngine::withPlayer(const std::function<void(console::Player&)>& fn) {
  shared_.withPlayer(fn);
  shared_.drainTo(recorder_);
}

console::Nanos DeviceSoundEngine::deadlineAfterTicks(std::int64_t ticks) {
  shared_.drainTo(recorder_);
  // The pump wakes the host when the player moves on; this is only the latest moment to look
  // again should a wake-up be missed.
  return host_.now() + console::soundTickStart(ticks);
}

void DeviceSoundEngine::bell() {
  if (!output_) {
    if (recorder_ != nullptr) recorder_->bell();
    return;
  }
  shared_.bell();
  shared_.drainTo(recorder_);
}

void DeviceSoundEngine::shutdown() {
  shared_.stop();
  // Joins the pump, which drops what the output still holds.
  pump_.reset();
  if (output_) output_->close();
  output_.reset();
  shared_.drainTo(recorder_);
}

}  // namespace krv::host
