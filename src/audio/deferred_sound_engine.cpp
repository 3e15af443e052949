#include "audio/deferred_sound_engine.h"

#include <utility>

namespace krv::host {

DeferredSoundEngine::DeferredSoundEngine(Host& host, console::SoundRecorder* recorder, Opener open)
    : host_(host), recorder_(recorder), open_(std::move(open)) {}

void DeferredSoundEngine::begin() {
  if (!open_) return;
  opening_ = std::async(std::launch::async, [open = std::move(open_)] { return open(); });
  open_ = nullptr;
}

DeferredSoundEngine::~DeferredSoundEngine() {
  // The device must not outlive the opening thread's work, nor open after the program ended.
  if (opening_.valid()) opening_.wait();
}

console::SoundEngine& DeferredSoundEngine::engine() {
  if (!engine_) {
    begin();
    auto opened = opening_.get();
    if (opened) {
      engine_ = std::move(opened).value();
    } else {
      engine_ = std::make_unique<console::ClockSoundEngine>(
          host_, recorder_, console::BellOutput::console, opened.why());
    }
  }
  return *engine_;
}

void DeferredSoundEngine::withPlayer(const std::function<void(console::Player&)>& fn) {
  engine().withPlayer(fn);
}

console::Nanos DeferredSoundEngine::deadlineAfterTicks(std::int64_t ticks) {
  return engine().deadlineAfterTicks(ticks);
}

void DeferredSoundEngine::bell() {
  engine().bell();
}

void DeferredSoundEngine::shutdown() {
  engine().shutdown();
}

std::optional<std::string> DeferredSoundEngine::silentBecause() {
  return engine().silentBecause();
}

std::string DeferredSoundEngine::lostWhy() const {
  return engine_ ? engine_->lostWhy() : std::string();
}

}  // namespace krv::host
