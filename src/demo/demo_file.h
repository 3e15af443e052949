#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "console/result.h"
#include "console/timing.h"
#include "platform/file_descriptor.h"

namespace krv::host {

// A recorded game: a header, then the answers the host gave the game that could not be
// worked out from what came before. docs/demo-format.md describes the bytes.
inline constexpr char kDemoMagic[8] = {'K', 'R', 'V', 'D', 'E', 'M', 'O', '\x1a'};
inline constexpr std::uint32_t kDemoFormat = 1;
// Larger than any game a player sits through (a byte or two a frame), small enough to read
// into memory at once.
inline constexpr std::int64_t kDemoMaxBytes = 16 * 1024 * 1024;

// The host a demo was recorded on; replays do not depend on it.
enum class DemoHostKind : std::uint8_t { terminal = 0, window = 1, page = 2 };

struct DemoHeader {
  std::uint32_t format = kDemoFormat;
  std::string programVersion;
  // The difficulty the run started at (0 Facil, 1 Normal, 2 Dificil): always the start-up
  // preset today, which the difficulty menu may change during the run.
  std::uint8_t difficulty = 0;
  DemoHostKind host = DemoHostKind::terminal;
  // The host's monotonic clock and the time of day (hundredths since midnight) at the start.
  console::Nanos startClock = 0;
  std::int64_t startTimeOfDay = 0;
};

// How the recorded run ended, as the program saw it.
enum class DemoEnding : std::uint8_t { none = 0, won = 1, lost = 2 };
struct DemoOutcome {
  DemoEnding ending = DemoEnding::none;
  int level = 0;
  int lives = 0;
  int score = 0;
  bool operator==(const DemoOutcome&) const = default;
};

// One press as the keyboard gave it: a key text, or none (Shift, Ctrl, Alt or a lock key).
struct DemoPress {
  bool producesKey = true;
  std::string key;
  bool operator==(const DemoPress&) const = default;
};

// An answer the game could not predict, after `plain` questions answered as predicted (a
// poll that delivered nothing, a wait that ended at its deadline).
struct DemoEvent {
  enum class Kind : std::uint8_t { frame = 1, poll = 2, wait = 3, end = 4 };
  Kind kind = Kind::frame;
  std::uint64_t plain = 0;
  // frame: the low 16 bits of the digest of the screen presented and its moment.
  std::uint16_t frameDigest = 0;
  // wait: when it ended, counted from its start.
  console::Nanos waited = 0;
  // poll, wait: the presses delivered.
  std::vector<DemoPress> presses;
  // end
  int status = 0;
  DemoOutcome outcome;
  std::uint64_t frames = 0;
  std::uint64_t digest = 0;
  bool operator==(const DemoEvent&) const = default;
};

struct Demo {
  DemoHeader header;
  std::vector<DemoEvent> events;
  // The file stops inside an event (the recording program was killed mid-write).
  bool cutShort = false;
};

// Decodes a whole file's bytes. A failure says in a few words what is wrong with it.
console::Result<Demo> parseDemo(std::span<const std::uint8_t> bytes);
// Reads and decodes a file: only a regular file of at most kDemoMaxBytes.
console::Result<Demo> readDemo(const std::string& path);

// Encodes the header and the events.
void encodeHeader(const DemoHeader& header, std::vector<std::uint8_t>& out);
void encodeEvent(const DemoEvent& event, std::vector<std::uint8_t>& out);

// Where a recording goes as the game is played.
class DemoSink {
 public:
  virtual ~DemoSink() = default;
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
};

// Bytes kept in memory (the page keeps a finished game to download; tests).
class DemoBuffer : public DemoSink {
 public:
  void write(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  void clear() { bytes_.clear(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A recording file. open() takes it for this program alone (an advisory lock, a second krv
// on the same file is refused) and changes nothing; begin() empties it. Until then a writer
// that is dropped leaves the file as it was, and removes it when open() created it.
class DemoFileWriter : public DemoSink {
 public:
  static console::Result<std::unique_ptr<DemoFileWriter>> open(const std::string& path);
  ~DemoFileWriter() override;
  DemoFileWriter(const DemoFileWriter&) = delete;
  DemoFileWriter& operator=(const DemoFileWriter&) = delete;

  console::Result<void> begin();
  // After a failed write nothing more is written; written() says why.
  void write(std::span<const std::uint8_t> bytes) override;
  // Done while every write has gone in; else why the first that did not failed.
  [[nodiscard]] const console::Result<void>& written() const { return written_; }

 private:
  DemoFileWriter(FileDescriptor fd, std::string path, bool created)
      : fd_(std::move(fd)), path_(std::move(path)), created_(created) {}

  FileDescriptor fd_;
  std::string path_;
  bool created_;
  bool begun_ = false;
  console::Result<void> written_;
};

}  // namespace krv::host
