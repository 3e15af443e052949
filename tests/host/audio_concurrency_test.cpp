#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "console/player.h"
#include "host/audio_sdl.h"

namespace krv::host {
namespace {

using console::EntryKind;
using console::Player;
using console::SoundEntry;

// A host whose waits end at the deadline or when woken from another thread; a wake-up that
// comes before the wait is kept, as a real host's must be.
class WakeableHost : public Host {
 public:
  void present(const console::Screen&) override {}
  void pollInput(console::KeyBuffer&) override {}
  void waitUntil(Nanos deadline, console::KeyBuffer&) override {
    std::unique_lock lock(mutex_);
    const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
    if (!cv_.wait_until(lock, until, [this] { return woken_; })) ++timeouts_;
    woken_ = false;
  }
  Nanos now() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  TimeOfDay timeOfDay() override { return {}; }
  void ringBell() override {}
  void wake() override {
    {
      const std::lock_guard lock(mutex_);
      woken_ = true;
    }
    cv_.notify_one();
  }
  int timeouts() {
    const std::lock_guard lock(mutex_);
    return timeouts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
  int timeouts_ = 0;
};

// Rebuilds the entries a player sounded from the segments it reported.
class EntryRecorder : public console::SoundRecorder {
 public:
  void segment(const Player::Segment& s) override {
    if (s.idle) return;
    if (s.startsEntry) {
      played.push_back({s.kind, s.frequency, static_cast<int>(s.ticks)});
    } else if (played.empty() || played.back().frequency != s.frequency ||
               played.back().kind != s.kind) {
      // The one silent tick a player starts with, before it takes its first entry; anything
      // else is sound that belongs to no entry taken.
      const bool emptyEntry = s.frequency == 0 && s.kind == EntryKind::note && s.ticks == 1;
      if (!emptyEntry) ++stray;
    } else {
      played.back().ticks += static_cast<int>(s.ticks);
    }
  }
  void bell() override {}

  std::vector<SoundEntry> played;
  int stray = 0;
};

// Plays the audio callback: renders blocks as fast as it can until told to stop.
class CallbackThread {
 public:
  explicit CallbackThread(SharedPlayer& shared, std::chrono::microseconds pace = {})
      : thread_([this, &shared, pace] {
          std::vector<std::int16_t> block(512);
          while (!stop_.load()) {
            shared.render(block);
            if (pace.count() > 0) {
              std::this_thread::sleep_for(pace);
            } else {
              std::this_thread::yield();
            }
          }
        }) {}
  ~CallbackThread() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

constexpr Nanos kMillisecond = 1'000'000;

TEST(AudioConcurrency, EveryEntryPlaysOnceInOrderAndWhole) {
  WakeableHost host;
  SharedPlayer shared(host);
  EntryRecorder recorder;
  console::KeyBuffer keys;
  std::vector<SoundEntry> entries;
  for (int i = 0; i < 3000; ++i) {
    const bool isGap = i % 5 == 4;
    entries.push_back(
        {isGap ? EntryKind::gap : EntryKind::note, isGap ? 0 : 37 + i, 1 + i * 7 % 4});
  }

  {
    CallbackThread callback(shared, std::chrono::microseconds(100));
    for (const SoundEntry& entry : entries) {
      for (;;) {
        bool queued = false;
        shared.withPlayer([&](Player& player) {
          if (player.hasRoom()) {
            player.append(entry);
            queued = true;
          }
          player.start();
        });
        shared.drainTo(&recorder);
        if (queued) break;
        host.waitUntil(host.now() + 5 * kMillisecond, keys);
      }
    }
    for (bool idle = false; !idle;) {
      shared.withPlayer([&](Player& player) { idle = player.idle(); });
      if (!idle) host.waitUntil(host.now() + 5 * kMillisecond, keys);
    }
  }
  shared.drainTo(&recorder);

  EXPECT_EQ(recorder.stray, 0);
  ASSERT_EQ(recorder.played.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ASSERT_EQ(recorder.played[i], entries[i]) << "entry " << i;
  }
}

TEST(AudioConcurrency, AWaitForTheMusicEndsOnTheCallbacksWake) {
  // The game waits with a far deadline, as a foreground string does; only the callback's
  // wake-up can end each wait in time.
  WakeableHost host;
  SharedPlayer shared(host);
  console::KeyBuffer keys;
  shared.withPlayer([](Player& player) {
    for (int i = 0; i < 6; ++i) player.append({EntryKind::note, 440 + 100 * i, 10});
    player.start();
  });
  const Nanos started = host.now();
  {
    CallbackThread callback(shared, std::chrono::microseconds(2000));
    for (bool busy = true; busy;) {
      shared.withPlayer([&](Player& player) { busy = player.busy(); });
      if (busy) host.waitUntil(host.now() + 10'000 * kMillisecond, keys);
    }
  }
  EXPECT_EQ(host.timeouts(), 0);
  EXPECT_LT(host.now() - started, 5'000 * kMillisecond);
}

TEST(SdlSoundEngine, SdlsDummyDriverCountsAsNoDevice) {
  // Nobody hears the dummy driver: the game must run silent with its clock instead.
  const char* saved = std::getenv("SDL_AUDIODRIVER");
  const std::string previous = saved != nullptr ? saved : "";
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  WakeableHost host;
  std::string why;
  auto engine = SdlSoundEngine::open(host, nullptr, &why);
  if (saved != nullptr) {
    setenv("SDL_AUDIODRIVER", previous.c_str(), 1);
  } else {
    unsetenv("SDL_AUDIODRIVER");
  }
  EXPECT_EQ(engine, nullptr);
  EXPECT_NE(why.find("dummy"), std::string::npos) << why;
}

}  // namespace
}  // namespace krv::host
