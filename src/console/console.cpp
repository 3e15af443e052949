#include "console/console.h"

#include <algorithm>
#include <cmath>

#include "console/illegal_function_call.h"

namespace krv::console {

Console::Console(Host& host, SoundEngine& sound, Random random)
    : host_(host), sound_(sound), random_(random) {}

void Console::show() {
  if (screen_.version() == presentedVersion_) return;
  host_.present(screen_);
  presentedVersion_ = screen_.version();
}

void Console::pollKeys() {
  show();
  host_.pollInput(keys_);
}

void Console::waitUntil(Nanos deadline) {
  show();
  host_.waitUntil(deadline, keys_);
}

void Console::clearScreen() {
  screen_.clearScreen();
}

void Console::setCursor(std::optional<int> row, std::optional<int> column) {
  screen_.setCursor(row, column);
}

void Console::setColor(int foreground, std::optional<int> background) {
  screen_.setColor(foreground, background);
}

void Console::printText(std::string_view text) {
  screen_.printText(text);
}

void Console::printNumber(float x) {
  screen_.printNumber(x);
}

std::string Console::readKey() {
  pollKeys();
  return keys_.take().value_or(std::string{});
}

std::string Console::awaitKey() {
  for (;;) {
    pollKeys();
    if (auto key = keys_.take()) return *key;
    waitUntil(kNever);
  }
}

void Console::sleepSeconds(std::int32_t n) {
  // Keys typed before the call count as already waiting: they do not end the pause.
  pollKeys();
  const std::uint64_t pressesAtStart = keys_.presses();
  Nanos deadline = kNever;
  if (auto ticks = pauseLengthTicks(n)) {
    // Ticks run on their own, so the first one comes anywhere within a tick of the call.
    deadline = pauseTickStart(pauseTickAt(host_.now()) + *ticks);
  }
  while (keys_.presses() == pressesAtStart && host_.now() < deadline) {
    waitUntil(deadline);
  }
}

float Console::clockSeconds() {
  const TimeOfDay t = host_.timeOfDay();
  const double hundredths =
      ((t.hours * 60.0 + t.minutes) * 60.0 + t.seconds) * 100.0 + t.hundredths;
  return static_cast<float>(hundredths / 100.0);
}

void Console::reseed(double x) {
  random_.reseed(x);
}

float Console::randomUnit() {
  return random_.randomUnit();
}

void Console::waitUnits(float n) {
  const std::int64_t units = delayUnitCount(n);
  if (units == 0) return;
  // Keys pressed meanwhile do not end the wait; they wait in the buffer.
  const Nanos deadline = host_.now() + units * kDelayUnit;
  while (host_.now() < deadline) waitUntil(deadline);
}

void Console::waitUnitsShown(float n) {
  // The count runs from the call, as in waitUnits, so a count above the floor waits exactly
  // as long as waitUnits would; the floor runs from when the screen has been handed over.
  const Nanos counted = host_.now() + delayUnitCount(n) * kDelayUnit;
  show();
  const Nanos deadline = std::max(counted, host_.now() + kShortestShown);
  while (host_.now() < deadline) waitUntil(deadline);
}

void Console::waitForPlayer(bool (*done)(const Player&),
                            std::int64_t (*ticksUntil)(const Player&)) {
  for (;;) {
    bool finished = false;
    std::int64_t ticks = 0;
    sound_.withPlayer([&](Player& player) {
      finished = done(player);
      ticks = ticksUntil(player);
    });
    if (finished) return;
    waitUntil(sound_.deadlineAfterTicks(ticks > 0 ? ticks : 1));
  }
}

void Console::queueEntry(const SoundEntry& entry) {
  for (;;) {
    bool queued = false;
    std::int64_t ticks = 0;
    sound_.withPlayer([&](Player& player) {
      if (player.hasRoom()) {
        player.append(entry);
        queued = true;
      } else {
        // Room is made only by the player, so it must be running.
        player.start();
        ticks = player.ticksUntilRoom();
      }
    });
    if (queued) return;
    waitUntil(sound_.deadlineAfterTicks(ticks > 0 ? ticks : 1));
  }
}

namespace {
bool notBusy(const Player& p) {
  return !p.busy();
}
std::int64_t ticksUntilNotBusy(const Player& p) {
  return p.ticksUntilNotBusy();
}
bool isIdle(const Player& p) {
  return p.idle();
}
std::int64_t ticksUntilIdle(const Player& p) {
  return p.ticksUntilIdle();
}
}  // namespace

void Console::playMusic(std::string_view text) {
  const std::vector<SoundEntry> entries = parseMusic(text, music_);
  for (const SoundEntry& entry : entries) queueEntry(entry);
  if (!entries.empty()) sound_.withPlayer([](Player& player) { player.start(); });
  // A foreground string waits even when it queued nothing: a string of settings only still
  // waits for the sound queued before it.
  if (music_.mode == MusicMode::foreground) waitForPlayer(notBusy, ticksUntilNotBusy);
}

void Console::tone(int frequency, float duration) {
  const bool frequencyOk = frequency == 0 || (frequency >= 37 && frequency <= 32767);
  if (!(duration >= 0.0F) || std::nearbyint(static_cast<double>(duration)) >= 65536.0 ||
      !frequencyOk) {
    throw IllegalFunctionCall();
  }
  if (duration == 0.0F) {
    sound_.withPlayer([](Player& player) { player.stop(); });
    return;
  }
  // Rounded half to even, as the default floating-point rounding mode does.
  const double units = std::min(std::nearbyint(static_cast<double>(duration) * 22.0), 65535.0);
  if (units == 0.0) return;
  if (music_.mode == MusicMode::foreground) waitForPlayer(notBusy, ticksUntilNotBusy);
  queueEntry(SoundEntry{EntryKind::note, frequency, unitsToTicks(static_cast<int>(units))});
  sound_.withPlayer([](Player& player) { player.start(); });
}

void Console::beep() {
  waitForPlayer(isIdle, ticksUntilIdle);
  show();
  sound_.bell();
}

void Console::stopSound() {
  sound_.shutdown();
}

}  // namespace krv::console
