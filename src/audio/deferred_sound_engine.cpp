#include "audio/deferred_sound_engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace krv::host {

namespace {

// How often a waiting first use looks up from its wait (for an ending signal).
constexpr std::chrono::milliseconds kLookUp{10};

std::string seconds(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                        : std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

}  // namespace

// Shared with the opening thread, which may outlive the engine: an opening that ends after
// it was given up closes its device there, on its own thread.
struct DeferredSoundEngine::Opening {
  // What the opened engine records goes through here, and reaches the recording only once the
  // engine is taken: an engine given up and closed later must not write into it beside the
  // one that took its place.
  class Gate : public console::SoundRecorder {
   public:
    explicit Gate(console::SoundRecorder* to) : to_(to) {}
    void segment(const console::Player::Segment& s) override {
      if (open.load(std::memory_order_acquire)) to_->segment(s);
    }
    void bell() override {
      if (open.load(std::memory_order_acquire)) to_->bell();
    }
    std::atomic<bool> open{false};

    [[nodiscard]] console::SoundRecorder* to() const { return to_; }

   private:
    console::SoundRecorder* to_;
  };

  explicit Opening(console::SoundRecorder* recorder) : gate(recorder) {}

  Gate gate;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool abandoned = false;
  std::optional<console::Result<std::unique_ptr<console::SoundEngine>>> result;
};

DeferredSoundEngine::DeferredSoundEngine(Host& host, console::SoundRecorder* recorder, Opener open,
                                         std::function<void()> whileWaiting,
                                         std::chrono::nanoseconds deadline)
    : host_(host),
      recorder_(recorder),
      open_(std::move(open)),
      whileWaiting_(std::move(whileWaiting)),
      deadline_(deadline) {}

void DeferredSoundEngine::begin() {
  if (!open_) return;
  opening_ = std::make_shared<Opening>(recorder_);
  due_ = std::chrono::steady_clock::now() + deadline_;
  std::thread([opening = opening_, open = std::move(open_)] {
    auto opened = open(opening->gate.to() == nullptr ? nullptr : &opening->gate);
    std::unique_lock lock(opening->mutex);
    if (opening->abandoned) {
      lock.unlock();
      return;  // `opened` closes here
    }
    opening->result = std::move(opened);
    opening->done = true;
    opening->ended.notify_all();
  }).detach();
  open_ = nullptr;
}

void DeferredSoundEngine::abandon() {
  if (!opening_) return;
  const std::lock_guard lock(opening_->mutex);
  opening_->abandoned = true;
  // An engine opened in time but never taken closes with this one.
  opening_->result.reset();
}

DeferredSoundEngine::~DeferredSoundEngine() {
  if (!engine_) abandon();
}

console::SoundEngine& DeferredSoundEngine::engine() {
  if (engine_) return *engine_;
  begin();
  std::optional<console::Result<std::unique_ptr<console::SoundEngine>>> opened;
  for (;;) {
    {
      std::unique_lock lock(opening_->mutex);
      const auto until = std::min(due_, std::chrono::steady_clock::now() + kLookUp);
      opening_->ended.wait_until(lock, until, [this] { return opening_->done; });
      if (opening_->done) {
        opened = std::move(opening_->result);
        opening_->result.reset();
        break;
      }
    }
    if (std::chrono::steady_clock::now() >= due_) break;
    if (whileWaiting_) whileWaiting_();
  }
  if (opened && *opened) {
    opening_->gate.open.store(true, std::memory_order_release);
    engine_ = std::move(*opened).value();
    return *engine_;
  }
  if (opened && fallback_) {
    auto fallen = fallback_(recorder_);
    if (fallen) {
      engine_ = std::move(fallen).value();
      return *engine_;
    }
    opened = std::move(fallen);
  }
  std::string why;
  if (opened) {
    why = opened->why();
  } else {
    abandon();
    why = "the sound device did not answer within " + seconds(deadline_);
  }
  engine_ = std::make_unique<console::ClockSoundEngine>(host_, recorder_,
                                                        console::BellOutput::console, why);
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
  shutDown_ = true;
  if (engine_) {
    engine_->shutdown();
  } else {
    abandon();
  }
}

console::Result<void> DeferredSoundEngine::audible() {
  if (!engine_ && shutDown_) return {};
  return engine().audible();
}

console::Result<void> DeferredSoundEngine::outputLasted() const {
  if (engine_) return engine_->outputLasted();
  return {};
}

}  // namespace krv::host
