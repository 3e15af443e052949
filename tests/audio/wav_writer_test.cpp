/*
 * Writes recordings through WavWriter and reads them back from disk, mostly while the writer is
 * still open, so the header must agree with the samples at every step and not just after closing.
 * The bytes are judged by a small strict parser kept here, apart from the writer's own code.
 * Fixture tests share one temporary path, while the others make and remove their own files. The
 * later tests cover the steps around a recording: open() may refuse a path and must leave its
 * contents alone, and begin() is what empties the file.
 */
#include "audio/wav_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "console/player.h"
#include "synth/sample_clock.h"

namespace krv::host {
namespace {

using console::EntryKind;
using console::Player;

// Little-endian read; the caller must have checked that four bytes exist at `at`. Bytes 80 BB 00
// 00 give 0xBB80 = 48000. The top byte is widened first because a value of 0x80 or more shifted by
// 24 does not fit a signed int.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// A file that cannot be opened yields no bytes, which parse() then reports as shorter than a
// header.
std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a player reading the file would find in it.
struct Wav {
  // Set only once every check has passed; until then `samples` is empty and `problem` says which
  // check failed.
  bool valid = false;
  std::string problem;
  std::vector<std::int16_t> samples;
};

// Accepts one layout only: a 16-byte fmt chunk, then data at byte 36 and samples from byte 44 to
// the end. A WAV with further chunks would be rejected here.
Wav parse(const std::vector<std::uint8_t>& b) {
  Wav w;
  auto fail = [&](const char* why) {
    w.problem = why;
    return w;
  };
  if (b.size() < 44) return fail("shorter than a header");
  if (std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    return fail("not RIFF/WAVE");
  }
  // The RIFF size leaves out its own first 8 bytes, the data size all 44 of the header: 480
  // samples make a file of 1004 bytes, with sizes 996 and 960.
  if (le32(b, 4) != b.size() - 8) return fail("RIFF size disagrees with the file");
  if (std::memcmp(b.data() + 12, "fmt ", 4) != 0 || le32(b, 16) != 16) return fail("fmt chunk");
  // The byte rate follows from the others: 48000 samples of 2 bytes are 96000 a second.
  if (le16(b, 20) != 1 || le16(b, 22) != 1 || le32(b, 24) != 48000 || le32(b, 28) != 96000 ||
      le16(b, 32) != 2 || le16(b, 34) != 16) {
    return fail("not 16-bit mono PCM at 48000 Hz");
  }
  if (std::memcmp(b.data() + 36, "data", 4) != 0) return fail("no data chunk");
  if (le32(b, 40) != b.size() - 44) return fail("data size disagrees with the file");
  for (std::size_t i = 44; i + 1 < b.size(); i += 2) {
    w.samples.push_back(static_cast<std::int16_t>(le16(b, i)));
  }
  w.valid = true;
  return w;
}

class WavWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp() fills in the X's in place, so this must be a writable array. It also creates the
    // file, so create() meets an existing empty one.
    char name[] = "/tmp/krv_wav_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // EXPECT rather than ASSERT, which cannot be used in a function returning a value; a failure is
  // recorded and null returned.
  std::unique_ptr<WavWriter> create() {
    auto writer = WavWriter::create(path_);
    EXPECT_TRUE(writer) << writer.why();
    return writer ? std::move(writer).value() : nullptr;
  }
  Wav contents() const { return parse(readFile(path_)); }

  std::string path_;
};

// With `starts` false the segment carries on the entry before it instead of beginning a new one.
Player::Segment tone(int frequency, std::int64_t ticks, bool starts = true) {
  return {frequency, ticks, EntryKind::note, starts, false};
}

TEST_F(WavWriterTest, ANewFileIsAnEmptyValidWav) {
  auto writer = create();
  const Wav w = contents();
  EXPECT_TRUE(w.valid) << w.problem;
  EXPECT_TRUE(w.samples.empty());
}

TEST_F(WavWriterTest, TheFileIsValidAfterEverySegmentWhileStillOpen) {
  // Reading while the writer is open is what a player finds after the program is killed.
  auto writer = create();
  const std::vector<Player::Segment> segments = {tone(440, 262), tone(0, 37), tone(1047, 3),
                                                 tone(1047, 5, false), tone(0, 1000)};
  std::int64_t ticks = 0;
  for (const Player::Segment& s : segments) {
    writer->segment(s);
    ticks += s.ticks;
    const Wav w = contents();
    ASSERT_TRUE(w.valid) << w.problem << " after " << ticks << " ticks";
    // Measured from the running total of ticks, not by adding up segment lengths, so rounding to
    // whole samples cannot build up from one segment to the next.
    EXPECT_EQ(static_cast<std::int64_t>(w.samples.size()), tickBoundarySample(ticks));
    EXPECT_EQ(writer->samplesWritten(), tickBoundarySample(ticks));
  }
  EXPECT_TRUE(writer->written().ok()) << writer->written().why();
}

TEST_F(WavWriterTest, RecordsTheSameSoundTheDeviceWouldPlay) {
  // The same entries through the sample clock, as the audio callback renders them.
  Player player;
  SampleClock clock;
  auto writer = create();
  // The entries last 157 ticks and the loop below runs to 300, so the idle stretch after them is
  // compared too.
  for (const auto& [f, t] : std::vector<std::pair<int, int>>{{440, 120}, {0, 30}, {1568, 7}}) {
    player.append({EntryKind::note, f, t});
  }
  player.start();
  std::vector<std::int16_t> device;
  std::vector<std::int16_t> block(512);
  while (clock.ticks() < 300) {
    clock.render(player, block,
                 [&](const Player::Segment& s, std::int64_t) { writer->segment(s); });
    device.insert(device.end(), block.begin(), block.end());
  }
  const Wav w = contents();
  ASSERT_TRUE(w.valid) << w.problem;
  // The device has rendered up to the end of its last block, the file up to the end of the
  // last tick begun, a little further.
  ASSERT_EQ(static_cast<std::int64_t>(w.samples.size()), tickBoundarySample(clock.ticks()));
  // Must hold before the comparison below, which reads as many samples from the file as the device
  // has.
  ASSERT_GE(w.samples.size(), device.size());
  EXPECT_TRUE(std::equal(device.begin(), device.end(), w.samples.begin()));
}

TEST_F(WavWriterTest, ABellAtTheEndRingsOutBeforeTheFileCloses) {
  auto writer = create();
  writer->segment(tone(0, 10));
  writer->bell();
  writer->segment(tone(0, 2));
  // Destroying the writer is what completes the file: only two ticks follow the bell, and the rest
  // of its sound has to be added here.
  writer.reset();
  const Wav w = contents();
  ASSERT_TRUE(w.valid) << w.problem;
  const std::size_t bellStart = static_cast<std::size_t>(tickBoundarySample(10));
  ASSERT_GE(w.samples.size(), bellStart + SquareSynth::kBellSamples);
  EXPECT_TRUE(std::all_of(w.samples.begin(), w.samples.begin() + bellStart,
                          [](std::int16_t v) { return v == 0; }));
  const auto peak = std::max_element(w.samples.begin() + bellStart, w.samples.end());
  EXPECT_GT(*peak, 3000);
  // It rang out in full: the part after the last segment holds its decay.
  const std::size_t afterSegments = static_cast<std::size_t>(tickBoundarySample(12));
  EXPECT_TRUE(std::any_of(w.samples.begin() + afterSegments, w.samples.end(),
                          [](std::int16_t v) { return v != 0; }));
}

TEST(WavWriter, CreateReportsWhyAFileCannotBeWritten) {
  // The first path fails on opening. /dev/full opens but refuses every write as if the disk were
  // full, so that error shows only once something is written.
  for (const char* path : {"/nonexistent-dir/x.wav", "/dev/full"}) {
    const auto writer = WavWriter::create(path);
    ASSERT_FALSE(writer) << path;
    EXPECT_FALSE(writer.why().empty()) << path;
  }
}

TEST(WavWriter, ALinkToNothingIsRefusedInItsOwnWords) {
  const std::filesystem::path link =
      std::filesystem::temp_directory_path() / ("krv_wav_dangling_" + std::to_string(getpid()));
  std::filesystem::remove(link);
  std::filesystem::create_symlink("/nonexistent-dir/x.wav", link);
  const auto writer = WavWriter::create(link.string());
  // Removed before the assertions, so a failing one leaves no link behind.
  std::filesystem::remove(link);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.why(), "it is a symbolic link to a file that does not exist");
}

// What open() leaves of a file when the game never gets to begin().
struct AbandonedCase {
  // Used in both the file name and the test name, so it must keep to characters GoogleTest allows
  // there.
  const char* name;
  bool existed;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw
// bytes.
void PrintTo(const AbandonedCase& c, std::ostream* os) {
  *os << c.name;
}

class WavWriterAbandoned : public testing::TestWithParam<AbandonedCase> {};

// Samples written without begin() must not reach the disk: an existing file keeps its text, and a
// new one is gone once the writer is destroyed.
TEST_P(WavWriterAbandoned, LeavesTheFileAsItWas) {
  const std::string path = testing::TempDir() + "krv_abandoned_" + GetParam().name + ".wav";
  std::remove(path.c_str());
  if (GetParam().existed) std::ofstream(path) << "an earlier recording";
  {
    auto writer = WavWriter::open(path);
    ASSERT_TRUE(writer) << writer.why();
    (*writer)->write(std::vector<std::int16_t>(100, 7));
  }
  std::ifstream in(path);
  EXPECT_EQ(in.good(), GetParam().existed);
  if (GetParam().existed) {
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "an earlier recording");
  }
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, WavWriterAbandoned,
                         testing::Values(AbandonedCase{"existing", true},
                                         AbandonedCase{"new", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WavWriterTest, ASecondWriterOnTheSameFileIsRefusedAndTruncatesNothing) {
  auto first = create();
  first->write(std::vector<std::int16_t>(480, 1000));
  const auto second = WavWriter::open(path_);
  ASSERT_FALSE(second);
  EXPECT_NE(second.why().find("another program is recording to it"), std::string::npos)
      << second.why();
  // The refused open must not have touched the first writer's 480 samples.
  const Wav w = contents();
  EXPECT_TRUE(w.valid) << w.problem;
  EXPECT_EQ(w.samples.size(), 480U);
  // Once the first has let go, the file is free again.
  first.reset();
  const auto third = WavWriter::open(path_);
  EXPECT_TRUE(third) << third.why();
}

TEST(WavWriter, BeginEmptiesWhatTheFileHeld) {
  const std::string path = testing::TempDir() + "krv_begin.wav";
  // Far longer than the 64 bytes of the new recording, so any remainder left in place would break
  // the size checks in parse().
  std::ofstream(path) << std::string(5000, 'x');
  auto writer = WavWriter::open(path);
  ASSERT_TRUE(writer) << writer.why();
  const auto begun = (*writer)->begin();
  ASSERT_TRUE(begun) << begun.why();
  (*writer)->write(std::vector<std::int16_t>(10, -3));
  const Wav w = parse(readFile(path));
  EXPECT_TRUE(w.valid) << w.problem;
  EXPECT_EQ(w.samples, std::vector<std::int16_t>(10, -3));
  std::remove(path.c_str());
}

TEST(WavWriter, AFifoWithNoReaderIsRefusedAtOnce) {
  const std::string path = testing::TempDir() + "krv_fifo_" + std::to_string(getpid());
  // mkfifo() fails on a path that exists, so a leftover from an earlier run goes first.
  std::remove(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // A blocking open would never come back here.
  const auto writer = WavWriter::open(path);
  ASSERT_FALSE(writer);
  EXPECT_NE(writer.why().find("FIFO that no program is reading"), std::string::npos)
      << writer.why();
  std::remove(path.c_str());
}

}  // namespace
}  // namespace krv::host
