#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/clock_sound_engine.h"

namespace krv::host {

// Writes everything the game sounds (the bell included) as 16-bit mono PCM WAV at 48000 Hz.
// The header is kept valid as the file grows, so a program stopped by a signal still leaves
// a playable file.
class WavWriter : public console::SoundRecorder {
 public:
  // nullptr when the file cannot be created, with the reason in `why`.
  static std::unique_ptr<WavWriter> create(const std::string& path, std::string* why);
  ~WavWriter() override = default;
};

}  // namespace krv::host
