/*
 * Turns a recorded demo into bytes and back, and moves those bytes to and from a file. The encode
 * functions append to a vector the caller owns, and parseDemo reads the same fields in the same
 * order through a Cursor, so a change to one side needs its twin on the other. The Cursor keeps
 * its first error and answers zeros from then on, which lets the readers take several fields in a
 * row and look at the state afterwards. Running out of bytes fails a header, but among the events
 * it keeps the whole ones already read. A DemoFileWriter is opened first, emptied by begin() and
 * then written to.
 */
#include "demo/demo_file.h"

#include "platform/recording_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace krv::host {

namespace {

// From this tag up, a varint length follows the tag, so parseDemo can step over the event without
// knowing what it holds.
constexpr std::uint8_t kOptionalTag = 0x80;
// A frame after up to 111 questions answered as predicted, the common case, takes one byte
// for both: the count is the tag less this.
constexpr std::uint8_t kShortFrameTag = 0x10;
// The largest short tag is thus 0x7F, just below kOptionalTag; a frame with a higher count takes
// the long form.
constexpr std::uint64_t kShortFrameMaxPlain = kOptionalTag - kShortFrameTag - 1;
// encodeHeader cuts the name to this many bytes and parseDemo refuses a longer one, so lowering
// the limit would refuse files already written.
constexpr std::size_t kMaxVersionBytes = 64;
// A host hands over at most a full type-ahead buffer at a time.
constexpr std::uint64_t kMaxKeysPerAnswer = 64;
// Keyless presses are stored as a bare count and take no bytes of their own, so the end of the
// input cannot stop the loop that makes them. This limit does.
constexpr std::uint64_t kMaxKeylessPerAnswer = 100000;
constexpr std::int64_t kHundredthsPerDay = 24LL * 60 * 60 * 100;

// Seven bits to a byte, lowest group first, with the high bit set on every byte but the last: 300
// becomes AC 02. Zero still takes one byte.
void putVarint(std::uint64_t v, std::vector<std::uint8_t>& out) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// Folds the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1, -2
// become 0, 1, 2, 3. The shift is done unsigned, where losing the top bit is well defined.
void putSigned(std::int64_t v, std::vector<std::uint8_t>& out) {
  const auto u = static_cast<std::uint64_t>(v);
  putVarint((u << 1) ^ (v < 0 ? ~std::uint64_t{0} : 0), out);
}

// Lowest byte first whatever the machine's own order: 0x1234 in two bytes is 34 12. At most 8
// bytes, or the shift would pass the width of v.
void putFixed(std::uint64_t v, int bytes, std::vector<std::uint8_t>& out) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Keys keep their order among themselves, but where the keyless presses fell between them is not
// stored: readPresses gives back all keyed ones first.
void putPresses(const std::vector<DemoPress>& presses, std::vector<std::uint8_t>& out) {
  std::uint64_t keyless = 0;
  std::uint64_t keyed = 0;
  for (const DemoPress& p : presses) (p.producesKey ? keyed : keyless) += 1;
  putVarint(keyed, out);
  for (const DemoPress& p : presses) {
    if (!p.producesKey) continue;
    out.push_back(static_cast<std::uint8_t>(p.key.size()));
    out.insert(out.end(), p.key.begin(), p.key.end());
  }
  putVarint(keyless, out);
}

// Reads forward through the bytes. Running out is told apart from bytes that make no sense:
// a file cut short still replays up to where it stops.
class Cursor {
 public:
  enum class State { ok, ended, damaged };

  // Keeps a view, not a copy: the bytes must outlive the cursor.
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] bool atEnd() const { return at_ == bytes_.size(); }
  [[nodiscard]] std::size_t offset() const { return at_; }
  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] const std::string& why() const { return why_; }

  // A 0 may be a real byte or the sign of an error, so a caller that judges the value checks
  // good() first.
  std::uint8_t byte() {
    if (!good()) return 0;
    if (at_ == bytes_.size()) {
      state_ = State::ended;
      return 0;
    }
    return bytes_[at_++];
  }
  std::uint64_t varint() {
    std::uint64_t v = 0;
    for (int shift = 0; good(); shift += 7) {
      const std::uint8_t b = byte();
      if (!good()) return 0;
      // The tenth byte has room for bit 63 alone. Anything above 1, a continuation bit included,
      // would not fit 64 bits.
      if (shift == 63 && b > 1) return damage("a number too large");
      v |= std::uint64_t{b & 0x7FU} << shift;
      if ((b & 0x80) == 0) return v;
      if (shift == 63) return damage("a number too large");
    }
    return 0;
  }
  // Undoes putSigned: the second operand is 0 for an even u and all ones for an odd one, so 5
  // gives 2 with every bit flipped, which is -3.
  std::int64_t svarint() {
    const std::uint64_t u = varint();
    return static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
  }
  std::uint64_t fixed(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t{byte()} << (8 * i);
    return v;
  }
  // Stops at the first error, so a size far beyond the input costs no more than the bytes there
  // are.
  std::string text(std::size_t size) {
    std::string s;
    for (std::size_t i = 0; i < size && good(); ++i) s.push_back(static_cast<char>(byte()));
    return s;
  }
  void skip(std::uint64_t size) {
    if (!good()) return;
    // Compared with what remains rather than added to at_, since a huge size could wrap the sum
    // around.
    if (size > bytes_.size() - at_) {
      at_ = bytes_.size();
      state_ = State::ended;
      return;
    }
    at_ += static_cast<std::size_t>(size);
  }
  // The first error stands: later ones change neither the state nor the reason. Returns 0 so that
  // varint() can hand it straight on.
  std::uint64_t damage(const std::string& why) {
    if (good()) {
      state_ = State::damaged;
      why_ = why;
    }
    return 0;
  }
  [[nodiscard]] bool good() const { return state_ == State::ok; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  State state_ = State::ok;
  std::string why_;
};

// After an error the list may be partial; parseDemo then drops the whole event.
std::vector<DemoPress> readPresses(Cursor& in) {
  std::vector<DemoPress> presses;
  const std::uint64_t keyed = in.varint();
  if (keyed > kMaxKeysPerAnswer) {
    in.damage("more keys at once than the keyboard holds");
    return presses;
  }
  for (std::uint64_t i = 0; i < keyed && in.good(); ++i) {
    const std::uint8_t size = in.byte();
    if (in.good() && (size < 1 || size > 2)) {
      in.damage("a key of " + std::to_string(size) + " bytes");
      return presses;
    }
    presses.push_back(DemoPress{true, in.text(size)});
  }
  const std::uint64_t keyless = in.varint();
  if (keyless > kMaxKeylessPerAnswer) {
    in.damage("more presses at once than a keyboard makes");
    return presses;
  }
  for (std::uint64_t i = 0; i < keyless && in.good(); ++i) presses.push_back(DemoPress{false, {}});
  return presses;
}

// The tag is the numeric value of the kind, as encodeEvent wrote it; parseDemo has checked that it
// lies in 1 to 4.
DemoEvent readEvent(std::uint8_t tag, Cursor& in) {
  DemoEvent e;
  e.kind = static_cast<DemoEvent::Kind>(tag);
  e.plain = in.varint();
  switch (e.kind) {
    case DemoEvent::Kind::frame:
      e.frameDigest = static_cast<std::uint16_t>(in.fixed(2));
      break;
    case DemoEvent::Kind::poll:
      e.presses = readPresses(in);
      break;
    case DemoEvent::Kind::wait: {
      const std::uint64_t waited = in.varint();
      // A larger value would turn negative in the cast below.
      if (waited > static_cast<std::uint64_t>(console::kNever)) in.damage("a wait too long");
      e.waited = static_cast<console::Nanos>(waited);
      e.presses = readPresses(in);
      break;
    }
    case DemoEvent::Kind::end: {
      e.status = static_cast<int>(in.svarint());
      const std::uint8_t ending = in.byte();
      if (in.good() && ending > 2) in.damage("an ending it does not know");
      e.outcome.ending = static_cast<DemoEnding>(ending);
      e.outcome.level = static_cast<int>(in.svarint());
      e.outcome.lives = static_cast<int>(in.svarint());
      e.outcome.score = static_cast<int>(in.svarint());
      e.frames = in.varint();
      e.digest = in.fixed(8);
      break;
    }
  }
  return e;
}

}  // namespace

void encodeHeader(const DemoHeader& header, std::vector<std::uint8_t>& out) {
  out.insert(out.end(), std::begin(kDemoMagic), std::end(kDemoMagic));
  putVarint(header.format, out);
  putVarint(0, out);  // options that change the game: none yet
  // The cut counts bytes, and the size written next is that of the shortened name.
  const std::string version = header.programVersion.substr(0, kMaxVersionBytes);
  putVarint(version.size(), out);
  out.insert(out.end(), version.begin(), version.end());
  out.push_back(header.difficulty);
  out.push_back(static_cast<std::uint8_t>(header.host));
  putSigned(header.startClock, out);
  // Must not be negative: the cast would make it huge, and parseDemo would refuse it as past
  // midnight.
  putVarint(static_cast<std::uint64_t>(header.startTimeOfDay), out);
  // This is a length in bytes, which parseDemo skips, so fields can be added here without stopping
  // this reader.
  putVarint(0, out);  // header fields added later: none
}

void encodeEvent(const DemoEvent& e, std::vector<std::uint8_t>& out) {
  // A frame with a plain count of 5 is the tag 0x15 and two digest bytes. With 112 it takes four
  // bytes: its kind, the count and the digest.
  if (e.kind == DemoEvent::Kind::frame && e.plain <= kShortFrameMaxPlain) {
    out.push_back(static_cast<std::uint8_t>(kShortFrameTag + e.plain));
    putFixed(e.frameDigest, 2, out);
    return;
  }
  out.push_back(static_cast<std::uint8_t>(e.kind));
  putVarint(e.plain, out);
  switch (e.kind) {
    case DemoEvent::Kind::frame:
      putFixed(e.frameDigest, 2, out);
      break;
    case DemoEvent::Kind::poll:
      putPresses(e.presses, out);
      break;
    case DemoEvent::Kind::wait:
      putVarint(static_cast<std::uint64_t>(e.waited), out);
      putPresses(e.presses, out);
      break;
    case DemoEvent::Kind::end:
      putSigned(e.status, out);
      out.push_back(static_cast<std::uint8_t>(e.outcome.ending));
      putSigned(e.outcome.level, out);
      putSigned(e.outcome.lives, out);
      putSigned(e.outcome.score, out);
      putVarint(e.frames, out);
      putFixed(e.digest, 8, out);
      break;
  }
}

console::Result<Demo> parseDemo(std::span<const std::uint8_t> bytes) {
  using console::Failure;
  const std::size_t magicSize = sizeof kDemoMagic;
  // Comparing no more than there is tells a file cut inside the magic from one that is no demo at
  // all.
  const std::size_t compared = std::min(bytes.size(), magicSize);
  if (bytes.empty() || std::memcmp(bytes.data(), kDemoMagic, compared) != 0) {
    return Failure{"it is not a krv demo"};
  }
  if (bytes.size() < magicSize) return Failure{"it is cut short inside its header"};
  Cursor in(bytes.subspan(magicSize));
  Demo demo;
  DemoHeader& h = demo.header;
  const std::uint64_t format = in.varint();
  // Checked before the other fields are read, as a newer format may lay them out differently.
  if (in.good() && format > kDemoFormat) {
    return Failure{"it was recorded by a newer krv (demo format " + std::to_string(format) +
                   "; this krv reads format " + std::to_string(kDemoFormat) + ")"};
  }
  if (in.good() && format == 0) in.damage("demo format 0");
  h.format = static_cast<std::uint32_t>(format);
  const std::uint64_t options = in.varint();
  if (in.good() && options != 0) {
    return Failure{"it was recorded with options this krv does not have"};
  }
  const std::uint64_t versionSize = in.varint();
  if (in.good() && versionSize > kMaxVersionBytes) in.damage("a version name too long");
  h.programVersion = in.text(static_cast<std::size_t>(versionSize));
  h.difficulty = in.byte();
  if (in.good() && h.difficulty > 2) in.damage("a difficulty it does not know");
  const std::uint8_t host = in.byte();
  if (in.good() && host > 2) in.damage("a host it does not know");
  h.host = static_cast<DemoHostKind>(host);
  h.startClock = in.svarint();
  const std::uint64_t tod = in.varint();
  if (in.good() && tod >= static_cast<std::uint64_t>(kHundredthsPerDay)) {
    in.damage("a time of day past midnight");
  }
  h.startTimeOfDay = static_cast<std::int64_t>(tod);
  in.skip(in.varint());
  // One check serves for all the fields above, since nothing read after an error can clear it.
  if (in.state() == Cursor::State::ended) return Failure{"it is cut short inside its header"};
  if (!in.good()) return Failure{"its header is damaged (" + in.why() + ")"};

  while (!in.atEnd()) {
    // The cursor starts behind the magic, so its size is added to give the position in the file.
    const std::size_t at = in.offset() + magicSize;
    const std::uint8_t tag = in.byte();
    // Optional events are passed over anywhere, even after the end event; the other kinds are
    // refused there.
    if (tag >= kOptionalTag) {
      in.skip(in.varint());
    } else if (tag >= kShortFrameTag) {
      if (!demo.events.empty() && demo.events.back().kind == DemoEvent::Kind::end) {
        return Failure{"it is damaged at byte " + std::to_string(at) + " (events after its end)"};
      }
      DemoEvent e;
      e.plain = tag - kShortFrameTag;
      e.frameDigest = static_cast<std::uint16_t>(in.fixed(2));
      if (in.good()) demo.events.push_back(e);
    } else if (tag >= 1 && tag <= 4) {
      if (!demo.events.empty() && demo.events.back().kind == DemoEvent::Kind::end) {
        return Failure{"it is damaged at byte " + std::to_string(at) + " (events after its end)"};
      }
      DemoEvent e = readEvent(tag, in);
      if (in.good()) demo.events.push_back(std::move(e));
    } else {
      // Tags 0 and 5 to 15 carry no length, so there is no telling where the next event would
      // start.
      return Failure{"it is damaged at byte " + std::to_string(at) + " (an unknown event)"};
    }
    // The event being read was not added, so the list holds whole events. A file that stops
    // exactly between two events does not come here: its missing end shows only in the kind of the
    // last event.
    if (in.state() == Cursor::State::ended) {
      demo.cutShort = true;
      break;
    }
    if (!in.good()) {
      return Failure{"it is damaged at byte " + std::to_string(at) + " (" + in.why() + ")"};
    }
  }
  return demo;
}

console::Result<Demo> readDemo(const std::string& path) {
  using console::Failure;
  // Non-blocking, so that a FIFO is refused rather than waited on.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return Failure{std::strerror(errno)};
  const std::string tooLarge =
      "it is too large for a demo (over " + std::to_string(kDemoMaxBytes >> 20) + " MiB)";
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return Failure{std::strerror(errno)};
  // Opening a directory for reading succeeds, so it has to be told apart here.
  if (S_ISDIR(st.st_mode)) return Failure{"it is a directory"};
  if (!S_ISREG(st.st_mode)) {
    return Failure{"it is not a regular file (a FIFO, a device or a socket)"};
  }
  if (st.st_size > kDemoMaxBytes) return Failure{tooLarge};
  // The spare byte leaves room for the read that returns 0, so a file of unchanged size never
  // makes the buffer grow.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t size = 0;
  for (;;) {
    // Read one byte past the size seen, so that a file that grew meanwhile is noticed.
    if (size == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd.get(), bytes.data() + size, bytes.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure{std::strerror(errno)};
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
    // Checked again while reading, because the file may have grown since fstat.
    if (static_cast<std::int64_t>(size) > kDemoMaxBytes) return Failure{tooLarge};
  }
  return parseDemo(std::span(bytes.data(), size));
}

console::Result<std::unique_ptr<DemoFileWriter>> DemoFileWriter::open(const std::string& path) {
  KRV_TRY_ASSIGN(const RecordingFile file, openRecordingFile(path));
  return std::unique_ptr<DemoFileWriter>(
      new DemoFileWriter(FileDescriptor(file.fd), path, file.created));
}

// Removes a file that opening created if recording never began; one that existed before is left in
// place.
DemoFileWriter::~DemoFileWriter() {
  if (!begun_ && created_) ::unlink(path_.c_str());
}

console::Result<void> DemoFileWriter::begin() {
  struct stat st {};
  // Pipes and devices cannot be truncated, so the step is for regular files. On failure begun_
  // stays false, and the destructor still removes a file that was created.
  if (fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd_.get(), 0) != 0) {
    return console::Failure{std::strerror(errno)};
  }
  begun_ = true;
  return {};
}

// Returns nothing: the first failure is kept in written_, and later calls then write nothing, so
// no bytes land after a gap.
void DemoFileWriter::write(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* data = bytes.data();
  std::size_t size = bytes.size();
  while (written_ && size > 0) {
    const ssize_t n = ::write(fd_.get(), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      written_ = console::Failure{std::strerror(errno)};
      return;
    }
    // A write may take just part of the bytes; the loop goes on with the rest.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace krv::host
