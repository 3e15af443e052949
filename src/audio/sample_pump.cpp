#include "audio/sample_pump.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "audio/audio_sdl.h"
#include "synth/square_synth.h"

namespace krv::host {

namespace {

// A sound tick is 82 or 83 samples at 48000 Hz.
constexpr std::size_t kTickCapacity = 96;
// With a lead near the end of what is queued: two ticks.
constexpr std::int64_t kLastTickLead = 2 * 83;
#ifdef KRV_TEST_HOOKS
// Below this a sample is at most the faint tail of a fade: not yet a sound one hears.
constexpr int kAudible = 256;
#endif

std::chrono::nanoseconds samplesDuration(std::int64_t samples) {
  return std::chrono::nanoseconds(samples * 1'000'000'000 / kSampleRate);
}

std::int64_t samplesIn(std::chrono::nanoseconds duration) {
  return duration.count() * kSampleRate / 1'000'000'000;
}

}  // namespace

SamplePump::SamplePump(SharedPlayer& shared, SampleOutput& output, std::int64_t leadSamples)
    : SamplePump(shared, output, Pacing{leadSamples}) {}

SamplePump::SamplePump(SharedPlayer& shared, SampleOutput& output, const Pacing& pacing)
    : shared_(shared),
      output_(output),
      pacing_(pacing),
      quietSamples_(pacing.quietBeforeParking),
      batch_(static_cast<std::size_t>(pacing.lead) + kTickCapacity),
      thread_([this] { run(); }) {}

SamplePump::~SamplePump() {
  shared_.close();
  thread_.join();
}

void SamplePump::run() {
  while (!shared_.closed()) {
    if (quietSamples_ >= pacing_.quietBeforeParking) {
      if (shared_.parkIfQuiet()) {
        park();
        wasParked_ = true;
        continue;
      }
      // Something was queued meanwhile.
      quietSamples_ = 0;
    }
    if (wasParked_) {
      // Idle time counted while parked lies between the last sample pushed and the next.
      const std::int64_t at = shared_.samplePosition();
      if (at > nextSample_) output_.skip(at - nextSample_);
      nextSample_ = at;
      wasParked_ = false;
    }
    const std::int64_t held = fill(output_.unplayedSamples());
    // Pushed before resuming, so a device starting up never begins on an empty queue.
    if (!running_) {
      output_.resume();
      running_ = true;
    }
    // Up again once the output holds less than the lead less the refill; near the end of
    // what is queued, as soon as it holds less than the shorter lead.
    const std::int64_t low = after_.busy ? pacing_.lead - pacing_.refill : leadNow() - 1;
    shared_.sleepUntil(std::chrono::steady_clock::now() + samplesDuration(held - low));
  }
  output_.finish();
}

std::int64_t SamplePump::fill(std::int64_t unplayed) {
  // The ticks rendered go out in one push: a write to a sound server costs about the same
  // for one tick as for forty.
  std::size_t rendered = 0;
  // After a stall this renders several ticks at once: sound time keeps up with the device's.
  // Quiet long enough to park, it renders no further: a sound coming next is not to wait
  // behind silence rendered ahead.
  while (unplayed < pacing_.lead &&
         quietSamples_ < std::max<std::int64_t>(1, pacing_.quietBeforeParking)) {
    // Near the end of what is queued the game, woken as the player stopped being busy, has
    // until the shorter lead plays out to queue what comes next.
    if (unplayed >= leadNow()) break;
    const std::size_t n = shared_.renderTick(
        std::span<std::int16_t>(batch_).subspan(rendered, kTickCapacity), &after_);
    rendered += n;
    unplayed += static_cast<std::int64_t>(n);
    quietSamples_ = after_.quiet ? quietSamples_ + static_cast<std::int64_t>(n) : 0;
  }
  if (rendered > 0) output_.push(std::span<const std::int16_t>(batch_.data(), rendered));
  nextSample_ += static_cast<std::int64_t>(rendered);
  return unplayed;
}

std::int64_t SamplePump::leadNow() const {
  if (after_.busy || pacing_.leadNearTheEnd <= 0) return pacing_.lead;
  // The tick that ends the last entry waits until the output is about to run dry.
  if (after_.ticksUntilIdle <= 1) return std::min(pacing_.lead, kLastTickLead);
  return std::min(pacing_.lead, pacing_.leadNearTheEnd);
}

void SamplePump::park() {
  quietSamples_ = 0;
  // What was pushed plays out; sound arriving meanwhile follows on without pausing. A device
  // may hold its samples longer than they last (a stream starting up), so this looks again
  // until it has taken them all, for a while.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (std::int64_t held = output_.untakenSamples();
       held > 0 && std::chrono::steady_clock::now() < giveUp; held = output_.untakenSamples()) {
    shared_.sleepWhileParked(std::chrono::steady_clock::now() + samplesDuration(held));
    if (!shared_.parked() || shared_.closed()) return;
  }
  if (pacing_.holdBeforePause.count() > 0) {
    shared_.sleepWhileParked(std::chrono::steady_clock::now() + pacing_.holdBeforePause);
    if (!shared_.parked() || shared_.closed()) return;
  }
  output_.pause();
  running_ = false;
  // An unpark between the check and here ends this sleep at once.
  shared_.sleepWhileParked(SharedPlayer::SteadyTime::max());
}

void RealTimeOutput::anchor(SteadyTime now) {
  anchorTime_ = now;
  anchorPlayed_ = played_;
}

void RealTimeOutput::settle(SteadyTime now) {
  if (!playing_) return;
  const std::int64_t drained = samplesIn(now - anchorTime_);
  played_ = std::min(pushed_, anchorPlayed_ + drained);
#ifdef KRV_TEST_HOOKS
  if (soundIndex_ >= 0 && !heard_ && played_ > soundIndex_) {
    heard_ = true;
    heardAt_ = anchorTime_ + samplesDuration(soundIndex_ - anchorPlayed_);
  }
#endif
}

std::int64_t RealTimeOutput::unplayedSamples() {
  const std::lock_guard lock(mutex_);
  settle(std::chrono::steady_clock::now());
  return pushed_ - played_;
}

std::int64_t RealTimeOutput::takeOver(std::int64_t held) {
  resume();
  std::array<std::int16_t, 512> silence{};
  for (std::int64_t left = held; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(silence.size())));
    push(std::span<const std::int16_t>(silence.data(), n));
    left -= static_cast<std::int64_t>(n);
  }
  return unplayedSamples();
}

void RealTimeOutput::push(std::span<const std::int16_t> samples) {
  const std::lock_guard lock(mutex_);
  const SteadyTime now = std::chrono::steady_clock::now();
  settle(now);
  if (playing_ && played_ == pushed_) {
    // Dry: the device played silence of its own since the last sample ran out.
#ifdef KRV_TEST_HOOKS
    if (pushed_ > 0) ++underruns_;
#endif
    anchor(now);
  }
#ifdef KRV_TEST_HOOKS
  if (armed_ && soundIndex_ < 0) {
    const auto loud = std::find_if(samples.begin(), samples.end(),
                                   [](std::int16_t s) { return std::abs(s) >= kAudible; });
    if (loud != samples.end()) soundIndex_ = pushed_ + (loud - samples.begin());
  }
#endif
  pushed_ += static_cast<std::int64_t>(samples.size());
}

void RealTimeOutput::pause() {
  const std::lock_guard lock(mutex_);
  settle(std::chrono::steady_clock::now());
  playing_ = false;
}

void RealTimeOutput::resume() {
  const std::lock_guard lock(mutex_);
  if (playing_) return;
  playing_ = true;
  anchor(std::chrono::steady_clock::now());
}

void RealTimeOutput::clear() {
  const std::lock_guard lock(mutex_);
  const SteadyTime now = std::chrono::steady_clock::now();
  settle(now);
  played_ = pushed_;
  anchor(now);
#ifdef KRV_TEST_HOOKS
  if (!heard_) soundIndex_ = -1;
#endif
}

#ifdef KRV_TEST_HOOKS
int RealTimeOutput::underruns() {
  const std::lock_guard lock(mutex_);
  return underruns_;
}

void RealTimeOutput::arm() {
  const std::lock_guard lock(mutex_);
  armed_ = true;
  soundIndex_ = -1;
  heard_ = false;
}

bool RealTimeOutput::firstSoundHeard(SteadyTime* at) {
  const std::lock_guard lock(mutex_);
  settle(std::chrono::steady_clock::now());
  if (heard_ && at != nullptr) *at = heardAt_;
  return heard_;
}
#endif

}  // namespace krv::host
