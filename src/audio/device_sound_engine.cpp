/*
 * Joins the player the game thread changes to the pump thread that renders it into the output.
 * Calls that touch the player go through shared_, and the game thread then drains the played
 * segments to the recorder. Follower calls pass straight on to shared_. Shutting down stops the
 * player, ends the pump and closes the output, in that order.
 */
#include "audio/device_sound_engine.h"

#include <utility>

#include "synth/square_synth.h"

namespace krv::host {

// The pump is built from shared_ and *output_, so both must stay declared ahead of it in the
// class: members are built in declaration order.
DeviceSoundEngine::DeviceSoundEngine(Host& host, console::SoundRecorder* recorder,
                                     OpenedOutput opened, SoundClock& clock)
    : host_(host),
      recorder_(recorder),
      route_(std::move(opened.route)),
      shared_(host, clock),
      output_(std::make_unique<FallbackOutput>(std::move(opened.output), clock)),
      pump_(std::make_unique<SamplePump>(shared_, *output_, opened.pacing)),
      preRoll_(firstTickAtOrAfter(opened.pacing.lead)) {}

console::Result<std::unique_ptr<DeviceSoundEngine>> DeviceSoundEngine::open(
    Host& host, console::SoundRecorder* recorder, DriverThreads threads) {
  KRV_TRY_ASSIGN(OpenedOutput opened, openOutput(threads));
  return std::make_unique<DeviceSoundEngine>(host, recorder, std::move(opened));
}

console::Result<void> DeviceSoundEngine::outputLasted() const {
  return output_->stillThere();
}

DeviceSoundEngine::~DeviceSoundEngine() {
  DeviceSoundEngine::shutdown();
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
  // With the pump gone nothing renders the bell, so it goes straight to the recorder.
  if (closed_) {
    if (recorder_ != nullptr) recorder_->bell();
    return;
  }
  shared_.bell();
  shared_.drainTo(recorder_);
}

void DeviceSoundEngine::followFrom(std::int64_t origin) {
  shared_.followFrom(origin, preRoll_);
}

void DeviceSoundEngine::changed(std::span<const console::FollowedChange> changes, std::int64_t tick,
                                const console::Player& model) {
  shared_.follow(changes, tick, model);
}

void DeviceSoundEngine::waiting(std::int64_t tick, bool keyMayEndIt) {
  shared_.settleUntil(tick, keyMayEndIt);
}

void DeviceSoundEngine::waited() {
  shared_.stopSettlingByTheClock();
}

void DeviceSoundEngine::shutdown() {
  shared_.stop();
  // Joins the pump, which drops what the output still holds.
  pump_.reset();
  // A second call, as from the destructor after an explicit shutdown, must not close the output
  // again.
  if (!closed_) output_->close();
  closed_ = true;
  // Hands over what was played since the last drain.
  shared_.drainTo(recorder_);
}

}  // namespace krv::host
