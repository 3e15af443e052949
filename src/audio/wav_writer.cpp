/*
 * Turns segments of sound and bell rings into samples and writes them to a WAV file whose header
 * is brought up to date after each write. A writer is opened first and begun later, and only from
 * then on do samples reach the file. Segments and the bell's tail go through the synthesiser in
 * chunks, then to the end of the data, then into the two sizes in the header. The first failure is
 * kept and stops all later writes.
 */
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

// 12 bytes of RIFF and WAVE, 24 of format chunk and 8 of data chunk header; the samples start
// right after.
constexpr std::int64_t kHeaderBytes = 44;
constexpr std::int64_t kRiffSizeOffset = 4;
constexpr std::int64_t kDataSizeOffset = 40;
// The RIFF size field is 32 bits; a longer recording stops here rather than wrap it.
constexpr std::int64_t kMaxDataBytes = (0xFFFFFFFFLL - (kHeaderBytes - 8)) & ~1LL;
constexpr std::size_t kChunkSamples = 4096;

// WAV numbers are little-endian whatever the host is: 0x1234 goes out as 34 12.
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
  // The RIFF size leaves out the first 8 bytes of the file, so an empty recording says 36.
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

console::Result<void> writeAll(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  while (size > 0) {
    // pwrite may take only part of the data, so the loop goes on from where it stopped. The
    // explicit offset lets header and samples be written in turn without seeking.
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return console::Failure{std::strerror(errno)};
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return {};
}

bool isRegularFile(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// A FIFO or a device has nothing to empty, and starts where it is.
console::Result<void> emptyRegularFile(int fd) {
  if (isRegularFile(fd) && ::ftruncate(fd, 0) != 0) return console::Failure{std::strerror(errno)};
  return {};
}

// The header's two sizes, for `samples` samples in the file.
console::Result<void> writeSizes(int fd, std::int64_t samples) {
  const auto h = header(static_cast<std::uint32_t>(samples * 2));
  KRV_TRY(writeAll(fd, h.data() + kRiffSizeOffset, 4, kRiffSizeOffset));
  return writeAll(fd, h.data() + kDataSizeOffset, 4, kDataSizeOffset);
}

}  // namespace

console::Result<std::unique_ptr<WavWriter>> WavWriter::create(const std::string& path) {
  KRV_TRY_ASSIGN(std::unique_ptr<WavWriter> writer, open(path));
  KRV_TRY(writer->begin());
  return writer;
}

console::Result<std::unique_ptr<WavWriter>> WavWriter::open(const std::string& path) {
  KRV_TRY_ASSIGN(const RecordingFile file,
                 openRecordingFile(path,
                                   "it cannot be rewritten in place (a FIFO, a socket or a "
                                   "terminal), and a WAV file's header is, as the file grows"));
  return std::unique_ptr<WavWriter>(new WavWriter(file.fd, path, file.created));
}

console::Result<void> WavWriter::begin() {
  KRV_TRY(emptyRegularFile(fd_));
  begun_ = true;
  const auto h = header(0);
  // A header for no samples makes the file valid before the first sound.
  written_ = writeAll(fd_, h.data(), h.size(), 0);
  return written_;
}

void WavWriter::finish() {
  while (begun_ && written_ && synth_.bellRinging()) render(0, kChunkSamples);
}

WavWriter::~WavWriter() {
  finish();
  // Removed before the descriptor is closed, so the file is still held while its name goes.
  if (!begun_ && created_) ::unlink(path_.c_str());
  ::close(fd_);
}

void WavWriter::segment(const console::Player::Segment& segment) {
  const std::int64_t start = tickBoundarySample(tick_);
  tick_ += segment.ticks;
  // Both ends are boundaries counted from tick 0, so rounding never adds up: two segments of one
  // tick cover the same samples as one of two.
  render(segment.frequency, tickBoundarySample(tick_) - start);
}

void WavWriter::bell() {
  synth_.bell();
}

void WavWriter::render(int frequency, std::int64_t count) {
  std::array<std::int16_t, kChunkSamples> chunk{};
  while (count > 0 && written_) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(count, kChunkSamples));
    synth_.render(frequency, std::span(chunk.data(), n));
    write(std::span<const std::int16_t>(chunk.data(), n));
    count -= static_cast<std::int64_t>(n);
  }
}

void WavWriter::write(std::span<const std::int16_t> samples) {
  // Samples that come before begin() are dropped without an error, which keeps a file that was
  // only opened unchanged.
  if (!begun_ || !written_ || samples.empty()) return;
  // In samples, two bytes each. A write that crosses the limit is cut to what fits and still
  // succeeds; the next one fails.
  const std::int64_t room = (kMaxDataBytes - samples_ * 2) / 2;
  if (room <= 0) {
    written_ = console::Failure{"the file has reached the largest size a WAV file can describe"};
    return;
  }
  const std::size_t count = static_cast<std::size_t>(
      std::min<std::int64_t>(room, static_cast<std::int64_t>(samples.size())));
  const console::Result<void> data = append(samples.first(count));
  // The data went out first, so the sizes never claim a sample that is not in the file.
  const console::Result<void> sizes = writeSizes(fd_, samples_);
  // The sizes are written even when the data failed, since some chunks may have gone in whole; the
  // data's failure is the one reported.
  written_ = data ? sizes : data;
}

console::Result<void> WavWriter::append(std::span<const std::int16_t> samples) {
  // Fixed before the loop, because samples_ grows inside it and done already counts the same
  // samples. With 10 samples in the file, the next goes to byte 64.
  const std::int64_t offset = kHeaderBytes + samples_ * 2;
  std::array<std::uint8_t, kChunkSamples * 2> bytes{};
  for (std::size_t done = 0; done < samples.size();) {
    const std::size_t n = std::min(samples.size() - done, kChunkSamples);
    for (std::size_t i = 0; i < n; ++i) {
      putLe16(bytes.data() + 2 * i, static_cast<std::uint16_t>(samples[done + i]));
    }
    const auto at = static_cast<off_t>(offset + 2 * done);
    if (auto wrote = writeAll(fd_, bytes.data(), n * 2, at); !wrote) {
      // A write that went in part leaves bytes the header does not count: cut back to the
      // samples that went in whole.
      if (isRegularFile(fd_)) {
        // The result is dropped: the failed write is what the caller needs to hear of.
        [[maybe_unused]] const int cut = ::ftruncate(fd_, at);
      }
      return wrote;
    }
    done += n;
    samples_ += static_cast<std::int64_t>(n);
  }
  return {};
}

}  // namespace krv::host
