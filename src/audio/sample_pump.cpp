#include "audio/sample_pump.h"

#include <algorithm>

#include "synth/square_synth.h"

namespace krv::host {

namespace {

// A sound tick is 82 or 83 samples at 48000 Hz.
constexpr std::size_t kTickCapacity = 96;
// With a lead near the end of what is queued: two ticks.
constexpr std::int64_t kLastTickLead = 2 * 83;
// How long the tick that ends the last entry waits for the game, just woken as the player
// stopped being busy, to queue what follows (the next tone of an explosion), while the output
// holds more than two ticks: rendered at once, it left an idle tick between two tones.
constexpr console::Nanos kGameGrace = 3'000'000;
// How long the pump waits, at most, for the output to take what it holds before it parks.
constexpr console::Nanos kLongestPlayOut = 2'000'000'000;

console::Nanos samplesDuration(std::int64_t samples) {
  return samples * 1'000'000'000 / kSampleRate;
}

}  // namespace

SamplePump::SamplePump(SharedPlayer& shared, SampleOutput& output, std::int64_t leadSamples)
    : SamplePump(shared, output, Pacing{leadSamples}) {}

SamplePump::SamplePump(SharedPlayer& shared, SampleOutput& output, const Pacing& pacing)
    : shared_(shared),
      output_(output),
      pacing_(pacing),
      clock_(shared.clock()),
      quietSamples_(pacing.quietBeforeParking),
      batch_(static_cast<std::size_t>(pacing.lead) + SquareSynth::kBellSamples + kTickCapacity) {
  // A follower waits for its model as the pump waits for the game at the last tick: while the
  // output holds what it keeps there, less the game's moment.
  const std::int64_t atTheLastTick =
      pacing.leadAtTheLastTick > 0 ? pacing.leadAtTheLastTick : kLastTickLead;
  holdFloor_ = std::max(kLastTickLead, std::min(pacing.lead, atTheLastTick) -
                                           kGameGrace * kSampleRate / 1'000'000'000);
  // Counted from here, so that a clock in virtual time waits for the thread to start.
  shared_.beginRendering();
  thread_ = std::thread([this] { run(); });
}

SamplePump::~SamplePump() {
  shared_.close();
  thread_.join();
}

void SamplePump::run() {
  // Before the first note, which is not to wait for them.
  SquareSynth::prepare();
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
    // A bell alone, rendered whole: parked at once, so that the next sound wakes the pump
    // rather than waiting for a refill nothing needs. Elsewhere a quiet player may be a game
    // about to queue what follows, found without parking by the refill.
    if (bellAlone_ && after_.quiet) continue;
    // Up again once the output holds less than the lead less the refill; near the end of
    // what is queued, as soon as it holds less than the shorter lead.
    const std::int64_t low =
        after_.busy || following_ ? pacing_.lead - pacing_.refill : leadNow() - 1;
    const console::Nanos now = clock_.now();
    console::Nanos wake = now + samplesDuration(held - low);
    // Waiting for the game, the output may already hold less than the lead: up again when the
    // game's moment is over, or when what the output holds would no longer allow the wait.
    // Woken at once instead, the pump spun through the game's whole moment.
    if (waitingForGame(held)) {
      wake = std::min(now + samplesDuration(held - kLastTickLead + 1), gameDue_);
    }
    // Held for the model with the output low: up again once the model or the clock settles
    // the tick (the model wakes the pump), or when the output can hold no longer.
    if (heldForModel_ && held <= low) {
      wake = std::min(now + samplesDuration(held - holdFloor_ + 1), settlesAt_);
    }
    shared_.sleepUntil(wake);
  }
  output_.finish();
  shared_.endRendering();
}

std::int64_t SamplePump::fill(std::int64_t unplayed) {
  // The ticks rendered go out in one push: a write to a sound server costs about the same
  // for one tick as for forty.
  std::size_t rendered = 0;
  // After a stall this renders several ticks at once: sound time keeps up with the device's.
  // Quiet long enough to park, it renders no further: a sound coming next is not to wait
  // behind silence rendered ahead.
  // A bell rung while the player is idle is rendered to its end and goes out in one piece:
  // with the short lead kept near the end of what is queued, its 150 ms took some forty
  // wake-ups, and a late one left the device without its next piece.
  auto bellAlone = [this] { return pacing_.bellInOnePiece && after_.idle && after_.bellLeft > 0; };
  bellAlone_ = false;
  heldForModel_ = false;
  following_ = shared_.following();
  while ((unplayed < pacing_.lead || bellAlone()) &&
         quietSamples_ < std::max<std::int64_t>(1, pacing_.quietBeforeParking) &&
         rendered + kTickCapacity <= batch_.size()) {
    // Near the end of what is queued the game, woken as the player stopped being busy, has
    // until the shorter lead plays out to queue what comes next.
    if (unplayed >= leadNow() && !bellAlone()) break;
    if (waitingForGame(unplayed)) break;
    if (following_ && unplayed >= holdFloor_ && !shared_.nextTickSettled(&settlesAt_)) {
      heldForModel_ = true;
      break;
    }
    const bool wasBusy = after_.busy;
    const std::size_t n = shared_.renderTick(
        std::span<std::int16_t>(batch_).subspan(rendered, kTickCapacity), &after_);
    rendered += n;
    unplayed += static_cast<std::int64_t>(n);
    quietSamples_ = after_.quiet ? quietSamples_ + static_cast<std::int64_t>(n) : 0;
    bellAlone_ = bellAlone_ || bellAlone();
    if (wasBusy && !after_.busy) gameDue_ = clock_.now() + kGameGrace;
  }
  if (rendered > 0) output_.push(std::span<const std::int16_t>(batch_.data(), rendered));
  nextSample_ += static_cast<std::int64_t>(rendered);
  return unplayed;
}

bool SamplePump::waitingForGame(std::int64_t unplayed) const {
  // A follower waits for its model's settling instead, at every tick.
  return !following_ && !after_.busy && !after_.idle && after_.ticksUntilIdle <= 1 &&
         unplayed >= kLastTickLead && clock_.now() < gameDue_;
}

std::int64_t SamplePump::leadNow() const {
  if (after_.busy || pacing_.leadNearTheEnd <= 0 || following_) return pacing_.lead;
  // The tick that ends the last entry waits until the output is about to run dry.
  if (after_.ticksUntilIdle <= 1) {
    return std::min(pacing_.lead,
                    pacing_.leadAtTheLastTick > 0 ? pacing_.leadAtTheLastTick : kLastTickLead);
  }
  return std::min(pacing_.lead, pacing_.leadNearTheEnd);
}

void SamplePump::park() {
  quietSamples_ = 0;
  // An output that pauses itself once played out costs no wake-up at the end of a sound.
  if (output_.pauseWhenDrained()) {
    running_ = false;
    while (shared_.parked() && !shared_.closed()) shared_.sleepUntil(SoundClock::kForever);
    return;
  }
  // What was pushed plays out, then the hold; sound arriving meanwhile follows on without
  // pausing. That is slept in one piece on the output's own count, and only then is the
  // device asked whether it has taken everything: it may hold its samples longer than they
  // last (a stream starting up), and is asked again until it has, for a while. Asked first
  // and again as it played out, a bell through a sound server cost three questions and as
  // many wake-ups more.
  const console::Nanos giveUp = clock_.now() + kLongestPlayOut;
  console::Nanos until =
      clock_.now() + samplesDuration(output_.unplayedSamples()) + pacing_.holdBeforePause.count();
  for (;;) {
    while (clock_.now() < until) {
      shared_.sleepUntil(until);
      if (!shared_.parked() || shared_.closed()) return;
    }
    const std::int64_t held = output_.pauseOnceTaken();
    if (held <= 0) break;
    if (clock_.now() >= giveUp) {
      output_.pause();
      break;
    }
    until = clock_.now() + samplesDuration(held);
  }
  running_ = false;
  // An unpark between the check and here ends this sleep at once.
  while (shared_.parked() && !shared_.closed()) shared_.sleepUntil(SoundClock::kForever);
}

}  // namespace krv::host
