#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/host.h"
#include "console/key_buffer.h"
#include "console/music.h"
#include "console/random.h"
#include "console/screen.h"
#include "console/sound_engine.h"
#include "console/timing.h"

namespace krv::console {

// The runtime the game is written against, under the names the game uses. Arguments out of
// range throw IllegalFunctionCall.
//
// The screen reaches the host whenever the game is about to wait, read a key or ring the
// bell: the game animates by printing between pauses and counted waits, so every change is
// visible before anything can follow it, while a run of prints with nothing between them (a
// frame's status lines, the label whose colon the score overwrites) goes out as one update.
class Console {
 public:
  // The generator starts at `random`; the game itself always starts it at its fixed state.
  Console(Host& host, SoundEngine& sound, Random random = Random());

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
  // The counted wait of something drawn to be seen, such as a shot's column: it lasts its n
  // units, and at least long enough that what the screen shows stays up kShortestShown from
  // the moment it reached the host.
  void waitUnitsShown(float n);

  // Tones, music strings and the bell.
  void playMusic(std::string_view text);
  void tone(int frequency, float duration);
  void beep();
  // The program ends: all sound stops at once.
  void stopSound();

  [[nodiscard]] Host& host() { return host_; }

  // The models behind the facade, to look at: the game changes them only through the calls
  // above.
  [[nodiscard]] const Screen& screen() const { return screen_; }
  [[nodiscard]] const MusicState& musicState() const { return music_; }
  [[nodiscard]] const Random& random() const { return random_; }
  [[nodiscard]] const KeyBuffer& keys() const { return keys_; }

 private:
  void show();
  void pollKeys();
  void waitUntil(Nanos deadline);
  // Sleeps until the player satisfies `done`, waking when it may have changed.
  void waitForPlayer(bool (*done)(const Player&), std::int64_t (*ticksUntil)(const Player&));
  void queueEntry(const SoundEntry& entry);

  Host& host_;
  SoundEngine& sound_;
  Screen screen_;
  KeyBuffer keys_;
  Random random_;
  MusicState music_;
  std::uint64_t presentedVersion_ = ~std::uint64_t{0};
};

}  // namespace krv::console
