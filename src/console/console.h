#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/key_buffer.h"
#include "console/music.h"
#include "console/random.h"
#include "console/screen.h"
#include "console/sound_engine.h"
#include "console/timing.h"
#include "host/host.h"

namespace krv::console {

// The runtime the game is written against, under the names the game uses. Every operation
// is synchronous: when it returns, the host shows its effect. Arguments out of range throw
// IllegalFunctionCall.
class Console {
 public:
  Console(host::Host& host, SoundEngine& sound);

  // Text screen and keyboard.
  void clearScreen();
  void setCursor(std::optional<int> row, std::optional<int> column);
  void setColor(int foreground, std::optional<int> background = std::nullopt);
  void printText(std::string_view text);
  void printNumber(float x);
  // "" when no key is waiting, else the oldest key: one character, or code 0 and a scan code.
  std::string readKey();
  // What a key loop that polls readKey sees, without the spinning: sleeps until a key is
  // waiting, then takes it.
  std::string awaitKey();

  // Clock, pauses and random numbers.
  void sleepSeconds(std::int32_t n);
  float clockSeconds();
  void reseed(double x);
  float randomUnit();
  void waitUnits(float n);

  // Tones, music strings and the bell.
  void playMusic(std::string_view text);
  void tone(int frequency, float duration);
  void beep();
  // The program ends: all sound stops at once.
  void stopSound();

  [[nodiscard]] const Screen& screen() const { return screen_; }
  [[nodiscard]] const MusicState& musicState() const { return music_; }
  [[nodiscard]] Random& random() { return random_; }
  [[nodiscard]] KeyBuffer& keys() { return keys_; }
  [[nodiscard]] host::Host& host() { return host_; }
  [[nodiscard]] SoundEngine& sound() { return sound_; }

 private:
  void present();
  void pollKeys();
  // Sleeps until the player satisfies `done`, waking when it may have changed.
  void waitForPlayer(bool (*done)(const Player&), std::int64_t (*ticksUntil)(const Player&));
  void queueEntry(const SoundEntry& entry);

  host::Host& host_;
  SoundEngine& sound_;
  Screen screen_;
  KeyBuffer keys_;
  Random random_;
  MusicState music_;
  std::uint64_t presentedVersion_ = ~std::uint64_t{0};
};

}  // namespace krv::console
