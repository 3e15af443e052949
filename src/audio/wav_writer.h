#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "console/result.h"
#include "console/sound_recorder.h"
#include "synth/square_synth.h"

namespace krv::host {

// Writes everything the game sounds (the bell included) as 16-bit mono PCM WAV at 48000 Hz.
// The header is kept valid as the file grows, so a program stopped by a signal still leaves
// a playable file. Segments are synthesised here with the same synthesiser the audio device
// uses, so a recording does not depend on whether a device was present. Used from one thread.
class WavWriter : public console::SoundRecorder {
 public:
  // open() and begin() in one: fails when the file cannot be taken or started.
  static console::Result<std::unique_ptr<WavWriter>> create(const std::string& path);
  // Takes the file for this program alone (an advisory lock: a second krv on the same file
  // is refused) without changing it yet. A FIFO nobody reads is refused at once, and so is
  // any file that cannot be rewritten in place, as the header is while the file grows.
  static console::Result<std::unique_ptr<WavWriter>> open(const std::string& path);
  // Empties the file and writes the header; until then a writer that is dropped leaves the
  // file as it was (and removes it when open() created it).
  console::Result<void> begin();
  // Lets a ringing bell finish, so the recording does not end in the middle of it: once the
  // game's sound is over, so that written() counts the bell's last writes too.
  void finish();
  // Finishes, where nothing did.
  ~WavWriter() override;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  void segment(const console::Player::Segment& segment) override;
  void bell() override;

  // Appends samples and brings the header up to date. After a failed write nothing more is
  // written, and the header still describes exactly the samples that reached the file.
  void write(std::span<const std::int16_t> samples);

  [[nodiscard]] std::int64_t samplesWritten() const { return samples_; }
  // Done while every write has gone in; else why the first that did not failed.
  [[nodiscard]] const console::Result<void>& written() const { return written_; }

 private:
  WavWriter(int fd, std::string path, bool created)
      : fd_(fd), path_(std::move(path)), created_(created) {}
  void render(int frequency, std::int64_t count);
  // Appends samples after those already in the file, counting each chunk that goes in whole.
  console::Result<void> append(std::span<const std::int16_t> samples);

  int fd_;
  std::string path_;
  bool created_;
  bool begun_ = false;
  SquareSynth synth_;
  std::int64_t tick_ = 0;
  std::int64_t samples_ = 0;
  console::Result<void> written_;
};

}  // namespace krv::host
