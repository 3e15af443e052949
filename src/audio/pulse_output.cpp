#include "audio/pulse_output.h"

#include <algorithm>
#include <chrono>

#include "synth/square_synth.h"

namespace krv::host {

namespace {

// A place this close to where the server reads could be behind it by the time a write comes.
constexpr std::int64_t kGuardSamples = 96;
// Closer than this to the estimated reading, the server is asked where it reads: 20 ms.
constexpr std::int64_t kAskBelowSamples = 960;
// A sound that starts on a stream that was corked or ran dry goes this far after where the
// server reads, 5 ms: written at the read index itself, up to two milliseconds of its start
// went missing, the sink having rendered past that place before the write came.
constexpr std::int64_t kStartAheadSamples = 240;
std::int64_t samplesIn(console::Nanos duration) {
  return duration * kSampleRate / 1'000'000'000;
}

}  // namespace

SamplePump::Pacing PulseOutput::pacing() {
  SamplePump::Pacing pacing;
  pacing.lead = kBufferSamples;
  pacing.refill = kRequestSamples;
  // The server's sink reads ahead of the clock by as much as it renders at a time
  // (tens of milliseconds against a null sink kept busy): with eight ticks and then two near
  // the end, every foreground explosion ran it dry, and samples written late are lost. With
  // 20 ms, one explosion in a game still did, with every core busy.
  pacing.leadNearTheEnd = 2304;
  pacing.leadAtTheLastTick = 1920;
  // A bell is 150 ms: in one write the server holds it all, the pump sleeps through it.
  pacing.bellInOnePiece = true;
  pacing.quietBeforeParking = 0;
  // Where the output is asked whether it has played out rather than pausing itself (the
  // stand-in once the server has gone), asked at once it said a few milliseconds were left
  // as often as not, and was asked again.
  pacing.holdBeforePause = std::chrono::milliseconds(20);
  return pacing;
}

PulseOutput::PulseOutput(const krv_pulse_interface_table& pulse, krv_pulse_stream* stream,
                         SoundClock& clock)
    : pulse_(pulse), stream_(stream), clock_(clock) {}

PulseOutput::~PulseOutput() {
  PulseOutput::close();
}

std::int64_t PulseOutput::readAt(console::Nanos now) const {
  if (!playing_) return readBase_;
  return readBase_ + samplesIn(now - readSince_);
}

std::int64_t PulseOutput::unplayedSamples() {
  return std::max<std::int64_t>(0, end_ - readAt(clock_.now()));
}

console::Result<void> PulseOutput::stillThere() {
  if (pulse_.failed(stream_) != 0) return console::Failure{"the sound server went away"};
  return {};
}

std::int64_t PulseOutput::untakenSamples() {
  std::int64_t written = 0;
  std::int64_t read = 0;
  if (pulse_.confirm(stream_, &written, &read, 0) == 0) return unplayedSamples();
  return std::max<std::int64_t>(0, written - read);
}

std::int64_t PulseOutput::pauseOnceTaken() {
  if (!playing_) return 0;
  std::int64_t written = 0;
  std::int64_t read = 0;
  const int answer = pulse_.confirm(stream_, &written, &read, 1);
  if (answer == 2) {
    paused();
    return 0;
  }
  // Unanswered, the steady clock's count decides, and the stream is corked by the caller if
  // even that says it has all been read.
  const std::int64_t held = answer == 0 ? unplayedSamples() : written - read;
  if (held <= 0) pause();
  return std::max<std::int64_t>(0, held);
}

bool PulseOutput::pauseWhenDrained() {
  if (playing_) {
    pulse_.cork_when_read(stream_);
    corkAsked_ = true;
  }
  return true;
}

void PulseOutput::takeCorkWhenRead() {
  if (!corkAsked_) return;
  corkAsked_ = false;
  if (playing_ && pulse_.corked_when_read(stream_) != 0) paused();
}

void PulseOutput::push(std::span<const std::int16_t> samples) {
  takeCorkWhenRead();
  const console::Nanos now = clock_.now();
  bool fromRead = fromRead_;
  std::int64_t offset = 0;
  if (!fromRead) {
    // Where the samples are to go, against where the server reads. The estimate runs on the
    // clock, and the server reads ahead of it by as much as its sink renders at a time;
    // near the edge the server is asked. Written after the end of what it holds once it has
    // read past that end, the front of the samples would be thrown away (a tone cut short, a
    // bell with a piece missing); written where it reads, they are heard whole, a little late.
    // A sound after a quiet spell asks every time: its start is where a wrong guess is heard.
    std::int64_t read = readAt(now);
    if (skip_ > 0 || end_ + skip_ < read + kAskBelowSamples) {
      std::int64_t written = 0;
      std::int64_t serverRead = 0;
      if (pulse_.confirm(stream_, &written, &serverRead, 0) != 0) {
        read = end_ - (written - serverRead);
        readBase_ = read;
        readSince_ = clock_.now();
      }
    }
    if (end_ + skip_ < read + (skip_ > 0 ? kStartAheadSamples : kGuardSamples)) {
      fromRead = true;
      // A sound after a quiet spell; within one (skip_ 0), what follows on at once.
      if (skip_ > 0) offset = kStartAheadSamples;
    } else {
      offset = skip_;
    }
  } else {
    offset = kStartAheadSamples;
  }
  int flags = fromRead ? KRV_PULSE_FROM_READ : 0;
  if (!playing_) {
    // Uncorked first: written at the read index of a corked stream, then uncorked, the first
    // milliseconds of a sound went missing against PulseAudio's null sink; written to a stream
    // that runs dry, a sound comes out whole.
    flags |= KRV_PULSE_UNCORK;
    readBase_ = 0;
    readSince_ = now;
    playing_ = true;
  }
  const int taken = pulse_.write(stream_, samples.data(), samples.size(), offset, flags);
  if (taken == 0) return;
  if (taken == 2) {
    // Corked by the module between the look and the write: placed afresh, uncorking it.
    paused();
    push(samples);
    return;
  }
  if (fromRead) {
    readBase_ = 0;
    readSince_ = now;
    end_ = 0;
  }
  end_ += offset + static_cast<std::int64_t>(samples.size());
  fromRead_ = false;
  skip_ = 0;
}

void PulseOutput::skip(std::int64_t samples) {
  skip_ += samples;
}

void PulseOutput::pause() {
  corkAsked_ = false;
  if (!playing_) return;
  pulse_.cork(stream_, 1);
  paused();
}

void PulseOutput::paused() {
  readBase_ = readAt(clock_.now());
  playing_ = false;
  // Where the server stopped reading is known only roughly: the next sound starts there.
  fromRead_ = true;
}

void PulseOutput::resume() {
  takeCorkWhenRead();
  if (playing_) return;
  pulse_.cork(stream_, 0);
  readSince_ = clock_.now();
  playing_ = true;
}

void PulseOutput::clear() {
  pulse_.flush(stream_);
  end_ = readAt(clock_.now());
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

}  // namespace krv::host
