#include "audio/audio_pulse.h"

#include <algorithm>
#include <cstdlib>

#include "synth/square_synth.h"

namespace krv::host {

namespace {

// A place this close to the server's estimated reading could already be behind it.
constexpr std::int64_t kGuardSamples = 96;
// Below this a sample is at most the faint tail of a fade: not yet a sound one hears.
constexpr int kAudible = 256;

std::int64_t samplesIn(std::chrono::nanoseconds duration) {
  return duration.count() * kSampleRate / 1'000'000'000;
}

}  // namespace

SamplePump::Pacing PulseOutput::pacing() {
  SamplePump::Pacing pacing;
  pacing.lead = kBufferSamples;
  pacing.refill = kRequestSamples;
  pacing.leadNearTheEnd = 8 * 83;
  pacing.quietBeforeParking = 0;
  pacing.holdBeforePause = std::chrono::milliseconds(250);
  return pacing;
}

PulseOutput::PulseOutput(const krv_pulse_interface_table& pulse, krv_pulse_stream* stream,
                         std::atomic<bool>* lost, std::string* lostWhy)
    : pulse_(pulse), stream_(stream), lost_(lost), lostWhy_(lostWhy) {}

std::int64_t PulseOutput::readAt(SteadyTime now) const {
  if (!playing_) return readBase_;
  return readBase_ + samplesIn(now - readSince_);
}

std::int64_t PulseOutput::unplayedSamples() {
  if (stream_ == nullptr) return standIn_.unplayedSamples();
  if (pulse_.failed(stream_) != 0) return lose();
  return std::max<std::int64_t>(0, end_ - readAt(std::chrono::steady_clock::now()));
}

void PulseOutput::push(std::span<const std::int16_t> samples) {
  if (stream_ == nullptr) {
    standIn_.push(samples);
    return;
  }
  const SteadyTime now = std::chrono::steady_clock::now();
  bool fromRead = fromRead_;
  std::int64_t offset = 0;
  if (!fromRead) {
    // After a quiet spell the server may have read past where the gap would end: then the
    // sound starts where it reads, at once.
    if (end_ + skip_ < readAt(now) + kGuardSamples) {
      fromRead = true;
    } else {
      offset = skip_;
    }
  }
  if (!playing_) {
    // Uncorked first: written at the read index of a corked stream, then uncorked, the first
    // milliseconds of a sound went missing against PulseAudio's null sink; written to a stream
    // that runs dry, a sound comes out whole.
    pulse_.cork(stream_, 0);
    readBase_ = 0;
    readSince_ = now;
    playing_ = true;
  }
  if (pulse_.write(stream_, samples.data(), samples.size(), offset, fromRead ? 1 : 0) == 0) return;
  if (fromRead) {
    readBase_ = 0;
    readSince_ = now;
    end_ = 0;
  }
  end_ += offset + static_cast<std::int64_t>(samples.size());
  fromRead_ = false;
  skip_ = 0;
  if (armed_.load() && soundIndex_.load() < 0) {
    const auto loud = std::find_if(samples.begin(), samples.end(),
                                   [](std::int16_t v) { return std::abs(v) >= kAudible; });
    if (loud != samples.end()) soundIndex_.store(pushed_.load() + (loud - samples.begin()));
  }
  pushed_ += static_cast<std::int64_t>(samples.size());
}

void PulseOutput::skip(std::int64_t samples) {
  if (stream_ == nullptr) return;
  skip_ += samples;
}

void PulseOutput::pause() {
  if (stream_ == nullptr) {
    standIn_.pause();
    return;
  }
  if (!playing_) return;
  pulse_.cork(stream_, 1);
  readBase_ = readAt(std::chrono::steady_clock::now());
  playing_ = false;
  // Where the server stopped reading is known only roughly: the next sound starts there.
  fromRead_ = true;
}

void PulseOutput::resume() {
  if (stream_ == nullptr) {
    standIn_.resume();
    return;
  }
  if (playing_) return;
  pulse_.cork(stream_, 0);
  readSince_ = std::chrono::steady_clock::now();
  playing_ = true;
}

void PulseOutput::clear() {
  if (stream_ == nullptr) {
    standIn_.clear();
    return;
  }
  pulse_.flush(stream_);
  end_ = readAt(std::chrono::steady_clock::now());
  fromRead_ = true;
  skip_ = 0;
}

void PulseOutput::finish() {
  clear();
  pause();
}

void PulseOutput::close() {
  if (stream_ == nullptr) return;
  pulse_.close(stream_);
  stream_ = nullptr;
}

std::int64_t PulseOutput::lose() {
  const std::int64_t held =
      std::max<std::int64_t>(0, end_ - readAt(std::chrono::steady_clock::now()));
  pulse_.close(stream_);
  stream_ = nullptr;
  *lostWhy_ = "the sound server went away";
  lost_->store(true, std::memory_order_release);
  // What the server still held plays on in the stand-in.
  return standIn_.takeOver(held);
}

#ifdef KRV_TEST_HOOKS
void PulseOutput::arm() {
  soundIndex_.store(-1);
  soundAhead_.store(-1);
  armed_.store(true);
}

bool PulseOutput::firstSoundTaken() {
  const std::int64_t index = soundIndex_.load();
  if (index < 0 || pushed_.load() <= index) return false;
  // The server's answer comes after every write made before the question. The sound's first
  // sample lies as many samples before the end of what was written as were pushed after it.
  const std::int64_t after = pushed_.load() - index;
  std::int64_t written = 0;
  std::int64_t read = 0;
  if (stream_ == nullptr || pulse_.confirm(stream_, &written, &read) == 0) return false;
  soundAhead_.store(std::max<std::int64_t>(0, written - after - read));
  return true;
}
#endif

}  // namespace krv::host
