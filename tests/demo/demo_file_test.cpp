/*
 * Checks the bytes of a demo and the file that holds them. The byte tests build a good header with
 * headerBytes, append events with encodeEvent or raw bytes, sometimes damage the result, and hand
 * it to parseDemo. The fixture tests work on real files in a directory of their own, through
 * readDemo and DemoFileWriter. Results are tested as true or false first, and the text of why() is
 * compared word for word, so a reworded message must be changed here too.
 */
#include "demo/demo_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace krv::host {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Other tests patch this header by offset. The five characters of the version and the byte before
// them fill 10 to 15, so a version of another length would move the difficulty and the host away
// from 16 and 17.
Bytes headerBytes(std::uint32_t format = kDemoFormat) {
  DemoHeader h;
  h.format = format;
  h.programVersion = "1.0.0";
  h.startClock = 123456789;
  // Noon, in hundredths of a second: an hour is 360000 of them.
  h.startTimeOfDay = 12 * 360000;
  Bytes out;
  encodeHeader(h, out);
  return out;
}

DemoEvent keyWait(console::Nanos waited, std::vector<DemoPress> presses, std::uint64_t plain) {
  DemoEvent e;
  e.kind = DemoEvent::Kind::wait;
  e.plain = plain;
  e.waited = waited;
  e.presses = std::move(presses);
  return e;
}

// Every kind of event, with the values at the edges of their encodings, survives the trip
// through the bytes.
TEST(DemoFile, EventsComeBackAsTheyWereWritten) {
  DemoEvent frame;
  frame.kind = DemoEvent::Kind::frame;
  // More than 127, the most that fits in the seven value bits of one byte.
  frame.plain = 300;  // two bytes of count
  frame.frameDigest = 0xBEEF;
  DemoEvent poll;
  poll.kind = DemoEvent::Kind::poll;
  // The key that starts with a zero byte needs its length given, or the string would end before it
  // began. The presses without a key must come back too, both of them.
  poll.presses = {{true, "j"}, {true, std::string("\0K", 2)}, {false, {}}, {false, {}}};
  DemoEvent end;
  end.kind = DemoEvent::Kind::end;
  end.plain = 0;
  end.status = 130;
  // Level, lives and score: the -1 shows that a negative number survives.
  end.outcome = {DemoEnding::won, 16, -1, 75};
  end.frames = 123456;
  end.digest = 0xFEDCBA9876543210ULL;
  // The waits are zero and 2^40 nanoseconds, about 18 minutes and too large for 32 bits. The end
  // must stay last, since events after it are refused.
  const std::vector<DemoEvent> events = {frame, poll, keyWait(0, {{true, "k"}}, 0),
                                         keyWait(console::Nanos{1} << 40, {}, 1), end};

  Bytes bytes = headerBytes();
  for (const DemoEvent& e : events) encodeEvent(e, bytes);
  auto demo = parseDemo(bytes);
  ASSERT_TRUE(demo) << demo.why();
  EXPECT_EQ(demo->header.programVersion, "1.0.0");
  EXPECT_EQ(demo->header.startClock, 123456789);
  EXPECT_EQ(demo->header.startTimeOfDay, 12 * 360000);
  EXPECT_FALSE(demo->cutShort);
  EXPECT_EQ(demo->events, events);
}

// A later version may add records that older readers skip, and header fields after the
// ones known today.
TEST(DemoFile, SkipsWhatALaterVersionAdds) {
  Bytes bytes = headerBytes();
  // The header ends with the length of its extra fields, so the last byte can be overwritten and
  // the fields appended behind it.
  bytes.back() = 3;  // three bytes of header fields this reader does not know
  bytes.insert(bytes.end(), {7, 7, 7});
  // The length after the kind lets a reader step over the record. An unknown kind such as 0x0F,
  // among the bad files below, is an error instead.
  bytes.insert(bytes.end(), {0x80, 2, 0xAA, 0xBB});  // an optional record of two bytes
  DemoEvent frame;
  frame.frameDigest = 7;
  encodeEvent(frame, bytes);
  auto demo = parseDemo(bytes);
  ASSERT_TRUE(demo) << demo.why();
  ASSERT_EQ(demo->events.size(), 1U);
  EXPECT_EQ(demo->events[0].frameDigest, 7);
}

// A file that stops inside an event replays up to there: the events before it are kept.
TEST(DemoFile, AFileCutInsideAnEventKeepsTheEventsBefore) {
  Bytes bytes = headerBytes();
  DemoEvent frame;
  frame.frameDigest = 1;
  encodeEvent(frame, bytes);
  encodeEvent(keyWait(5, {{true, "j"}}, 2), bytes);
  // One missing byte is enough to drop the whole wait, yet parsing still succeeds. A cut inside
  // the header is an error.
  bytes.pop_back();
  auto demo = parseDemo(bytes);
  ASSERT_TRUE(demo) << demo.why();
  EXPECT_TRUE(demo->cutShort);
  ASSERT_EQ(demo->events.size(), 1U);
  EXPECT_EQ(demo->events[0].kind, DemoEvent::Kind::frame);
}

struct BadFile {
  const char* name;
  Bytes bytes;
  std::string why;
};

// Takes the head by value, so the caller's header stays whole for the next case.
Bytes withTail(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

Bytes headerWith(std::size_t at, std::uint8_t value) {
  Bytes b = headerBytes();
  b[at] = value;
  return b;
}

// An error in an event names the byte where that event starts, not the faulty byte: the key length
// 3 lies three bytes further on. In the last case the end event takes 16 bytes, so the frame
// behind it is reported at header size + 16.
TEST(DemoFile, BadFilesSayWhatIsWrong) {
  const Bytes header = headerBytes();
  // Magic 0 to 7, format 8, options 9, the version 10 to 15, difficulty 16, host 17.
  const std::vector<BadFile> cases = {
      {"empty", {}, "it is not a krv demo"},
      {"wrong magic", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "it is not a krv demo"},
      {"the magic cut short", {'K', 'R', 'V'}, "it is cut short inside its header"},
      {"the header cut short", Bytes(header.begin(), header.begin() + 12),
       "it is cut short inside its header"},
      {"a newer format", headerBytes(2),
       "it was recorded by a newer krv (demo format 2; this krv reads format 1)"},
      {"format 0", headerWith(8, 0), "its header is damaged (demo format 0)"},
      {"options this krv lacks", headerWith(9, 1),
       "it was recorded with options this krv does not have"},
      {"an unknown difficulty", headerWith(16, 3),
       "its header is damaged (a difficulty it does not know)"},
      {"an unknown host", headerWith(17, 9), "its header is damaged (a host it does not know)"},
      {"an unknown event", withTail(header, {0x0F, 0}),
       "it is damaged at byte " + std::to_string(header.size()) + " (an unknown event)"},
      {"a key of three bytes", withTail(header, {2, 0, 1, 3, 'a', 'b', 'c', 0}),
       "it is damaged at byte " + std::to_string(header.size()) + " (a key of 3 bytes)"},
      {"a number of eleven bytes",
       withTail(header, {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0}),
       "it is damaged at byte " + std::to_string(header.size()) + " (a number too large)"},
      {"events after the end",
       withTail(header, {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}),
       "it is damaged at byte " + std::to_string(header.size() + 16) + " (events after its end)"},
  };
  for (const BadFile& c : cases) {
    auto demo = parseDemo(c.bytes);
    ASSERT_FALSE(demo) << c.name;
    EXPECT_EQ(demo.why(), c.why) << c.name;
  }
}

class DemoFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() /
           ("krv-demo-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(DemoFiles, ReadsOnlyARegularFileOfADemosSize) {
  const fs::path fifo = dir_ / "fifo";
  // Nothing ever writes to this FIFO, so a reader that opened it and waited for data would hang
  // the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = dir_ / "huge";
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // One byte over the limit, set by length alone without writing the data.
    ASSERT_EQ(::ftruncate(fd, kDemoMaxBytes + 1), 0);
    ::close(fd);
  }
  const struct {
    fs::path path;
    std::string why;
  } cases[] = {
      {dir_ / "missing", "No such file or directory"},
      {dir_, "it is a directory"},
      {fifo, "it is not a regular file (a FIFO, a device or a socket)"},
      {huge, "it is too large for a demo (over 16 MiB)"},
  };
  for (const auto& c : cases) {
    auto demo = readDemo(c.path);
    ASSERT_FALSE(demo) << c.path;
    EXPECT_EQ(demo.why(), c.why) << c.path;
  }
}

// The recording's file: taken and locked before the game starts, and left as it was (or not
// left at all) if the game never begins.
TEST_F(DemoFiles, AWriterThatNeverBeganLeavesTheFileAsItWas) {
  const fs::path kept = dir_ / "kept.krv";
  {
    const int fd = ::open(kept.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::write(fd, "old", 3), 3);
    ::close(fd);
  }
  {
    auto writer = DemoFileWriter::open(kept);
    ASSERT_TRUE(writer) << writer.why();
    // The lock also holds between two writers in one process.
    auto second = DemoFileWriter::open(kept);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.why(), "another program is recording to it");
  }
  // The writer is gone by now, and opening alone must not have emptied the file.
  EXPECT_EQ(fs::file_size(kept), 3U);

  const fs::path fresh = dir_ / "fresh.krv";
  { ASSERT_TRUE(DemoFileWriter::open(fresh)); }
  EXPECT_FALSE(fs::exists(fresh));

  {
    // Opening again also shows that the first writer gave up its lock.
    auto writer = DemoFileWriter::open(kept);
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->begin());
    const Bytes header = headerBytes();
    (*writer)->write(header);
    EXPECT_TRUE((*writer)->written().ok()) << (*writer)->written().why();
  }
  // Read after the writer is destroyed. The three old bytes must be gone from the front for the
  // header to parse, and a header with no events is a whole demo.
  auto demo = readDemo(kept);
  ASSERT_TRUE(demo) << demo.why();
  EXPECT_TRUE(demo->events.empty());
}

}  // namespace
}  // namespace krv::host
