#include "audio/wav_writer.h"

#include "platform/recording_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace krv::host {

namespace {

constexpr std::int64_t kHeaderBytes = 44;
constexpr std::int64_t kRiffSizeOffset = 4;
constexpr std::int64_t kDataSizeOffset = 40;
// The RIFF size field is 32 bits; a longer recording stops here rather than wrap it.
constexpr std::int64_t kMaxDataBytes = (0xFFFFFFFFLL - (kHeaderBytes - 8)) & ~1LL;
constexpr std::size_t kChunkSamples = 4096;

void putLe16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

void putLe32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::array<std::uint8_t, kHeaderBytes> header(std::uint32_t dataBytes) {
  std::array<std::uint8_t, kHeaderBytes> h{};
  std::memcpy(h.data(), "RIFF", 4);
  putLe32(h.data() + 4, dataBytes + kHeaderBytes - 8);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  putLe32(h.data() + 16, 16);  // size of the format chunk
  putLe16(h.data() + 20, 1);   // integer PCM
  putLe16(h.data() + 22, 1);   // mono
  putLe32(h.data() + 24, kSampleRate);
  putLe32(h.data() + 28, kSampleRate * 2);  // bytes per second
  putLe16(h.data() + 32, 2);                // bytes per sample frame
  putLe16(h.data() + 34, 16);               // bits per sample
  std::memcpy(h.data() + 36, "data", 4);
  putLe32(h.data() + 40, dataBytes);
  return h;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

}  // namespace

console::Result<std::unique_ptr<WavWriter>> WavWriter::create(const std::string& path) {
  auto writer = open(path);
  if (!writer) return writer;
  if (auto begun = (*writer)->begin(); !begun) return begun.failure();
  return writer;
}

console::Result<std::unique_ptr<WavWriter>> WavWriter::open(const std::string& path) {
  auto file = openRecordingFile(path,
                                "it cannot be rewritten in place (a FIFO, a socket or a terminal), "
                                "and a WAV file's header is, as the file grows");
  if (!file) return file.failure();
  return std::unique_ptr<WavWriter>(new WavWriter(file->fd, path, file->created));
}

console::Result<void> WavWriter::begin() {
  struct stat st {};
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd_, 0) != 0) {
    return console::Failure{std::strerror(errno)};
  }
  begun_ = true;
  const auto h = header(0);
  if (!writeAll(fd_, h.data(), h.size(), 0)) {
    error_ = std::strerror(errno);
    return console::Failure{error_};
  }
  return {};
}

WavWriter::~WavWriter() {
  while (begun_ && error_.empty() && synth_.bellRinging()) render(0, kChunkSamples);
  if (!begun_ && created_) ::unlink(path_.c_str());
  ::close(fd_);
}

void WavWriter::segment(const console::Player::Segment& segment) {
  const std::int64_t start = tickBoundarySample(tick_);
  tick_ += segment.ticks;
  render(segment.frequency, tickBoundarySample(tick_) - start);
}

void WavWriter::bell() {
  synth_.bell();
}

void WavWriter::render(int frequency, std::int64_t count) {
  std::array<std::int16_t, kChunkSamples> chunk{};
  while (count > 0 && error_.empty()) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(count, kChunkSamples));
    synth_.render(frequency, std::span(chunk.data(), n));
    write(std::span<const std::int16_t>(chunk.data(), n));
    count -= static_cast<std::int64_t>(n);
  }
}

void WavWriter::write(std::span<const std::int16_t> samples) {
  if (!begun_ || !error_.empty() || samples.empty()) return;
  const std::int64_t offset = kHeaderBytes + samples_ * 2;
  const std::int64_t room = (kMaxDataBytes - samples_ * 2) / 2;
  if (room <= 0) {
    error_ = "the file has reached the largest size a WAV file can describe";
    return;
  }
  const std::size_t count = static_cast<std::size_t>(
      std::min<std::int64_t>(room, static_cast<std::int64_t>(samples.size())));
  std::array<std::uint8_t, kChunkSamples * 2> bytes{};
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(count - done, kChunkSamples);
    for (std::size_t i = 0; i < n; ++i) {
      putLe16(bytes.data() + 2 * i, static_cast<std::uint16_t>(samples[done + i]));
    }
    if (!writeAll(fd_, bytes.data(), n * 2, static_cast<off_t>(offset + 2 * done))) {
      error_ = std::strerror(errno);
      // A write that went in part leaves bytes the header does not count: cut back to the
      // samples that went in whole.
      struct stat st {};
      if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        [[maybe_unused]] const int cut = ::ftruncate(fd_, static_cast<off_t>(offset + 2 * done));
      }
      break;
    }
    done += n;
    samples_ += static_cast<std::int64_t>(n);
  }
  // The data went out first, so the sizes never claim a sample that is not in the file.
  const auto h = header(static_cast<std::uint32_t>(samples_ * 2));
  if (!writeAll(fd_, h.data() + kRiffSizeOffset, 4, kRiffSizeOffset) ||
      !writeAll(fd_, h.data() + kDataSizeOffset, 4, kDataSizeOffset)) {
    if (error_.empty()) error_ = std::strerror(errno);
  }
}

}  // namespace krv::host
