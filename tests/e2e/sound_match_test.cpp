/*
 * Checks the matching of a record against what was heard, on small synthetic signals whose right
 * answers can be worked out by hand. The parameterized test puts a record of three tones behind a
 * lead of silence, damages that copy and compares each sound's result with the numbers in the row.
 * Positions in the rows count from the record's start, and kShift is added to reach the heard
 * copy. Further tests cover identical notes, the splitting of a record at silences, and the
 * reading of samples from files.
 */
#include "support/harness/sound_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace krv::e2e {
namespace {

constexpr std::int64_t kSoundLength = 600;
constexpr std::int64_t kSilence = 1000;

// A record of three tones, each kSoundLength samples with no zero among them, kSilence apart.
std::vector<std::int16_t> threeSounds() {
  std::vector<std::int16_t> record;
  const int pitches[] = {440, 523, 659};
  for (const int pitch : pitches) {
    record.insert(record.end(), kSilence, 0);
    for (std::int64_t i = 0; i < kSoundLength; ++i) {
      const double v = 8000.0 * std::sin(2.0 * std::numbers::pi * pitch * i / 48000.0);
      const auto s = static_cast<std::int16_t>(std::lrint(v));
      // The sine is 0 at i = 0, so without this each tone would begin with a zero and its sound
      // would start one sample later than startOf says.
      record.push_back(s == 0 ? std::int16_t{1} : s);
    }
  }
  record.insert(record.end(), kSilence, 0);
  return record;
}

// Index in the record of a sound's first sample, counting sounds from 0: 1000, 2600 and 4200.
std::int64_t startOf(int sound) {
  return kSilence + sound * (kSoundLength + kSilence);
}

struct Damage {
  const char* name;
  // Changes what was heard: the record shifted by 300 samples.
  std::function<void(std::vector<std::int16_t>&)> apply;
  int tolerance;
  // Per sound: whole, or the samples wrong and the first and longest run of them; -1 missing.
  std::vector<std::int64_t> wrong;
  // Counted from the sound's own start, -1 when no sample is wrong. For a missing sound neither
  // this nor longestWrong is compared.
  std::vector<std::int64_t> firstWrong;
  std::vector<std::int64_t> longestWrong;
};

constexpr std::int64_t kShift = 300;

// `from` is a place in the record. Nothing checks the range, so from + count must not pass the
// record's 5800 samples.
void zero(std::vector<std::int16_t>& heard, std::int64_t from, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) heard[static_cast<std::size_t>(kShift + from + i)] = 0;
}

// Tones hold no zero, so with no tolerance each zeroed sample counts as wrong. In the note cut
// short, record samples 4700 to 4799 are cleared, which is 500 into the third sound: 100 wrong,
// the first at 500.
const Damage kDamages[] = {
    {"heard whole", [](auto&) {}, 0, {0, 0, 0}, {-1, -1, -1}, {0, 0, 0}},
    {"the start of a note lost",
     [](auto& h) { zero(h, startOf(1), 50); },
     0,
     {0, 50, 0},
     {-1, 0, -1},
     {0, 50, 0}},
    {"a hole in a note",
     [](auto& h) { zero(h, startOf(0) + 200, 20); },
     0,
     {20, 0, 0},
     {200, -1, -1},
     {20, 0, 0}},
    {"a note cut short",
     [](auto& h) { zero(h, startOf(2) + kSoundLength - 100, 100); },
     0,
     {0, 0, 100},
     {-1, -1, kSoundLength - 100},
     {0, 0, 100}},
    {"a sample off by one, no tolerance",
     [](auto& h) { h[static_cast<std::size_t>(kShift + startOf(1) + 7)] += 1; },
     0,
     {0, 1, 0},
     {-1, 7, -1},
     {0, 1, 0}},
    {"a sample off by one, a tolerance of one",
     [](auto& h) { h[static_cast<std::size_t>(kShift + startOf(1) + 7)] += 1; },
     1,
     {0, 0, 0},
     {-1, -1, -1},
     {0, 0, 0}},
    {"a note placed later, after a quiet spell",
     [](auto& h) {
       // Copied out first, because the note moves by less than its own length: the new place
       // overlaps the last 120 samples of the old one, which are cleared next.
       std::vector<std::int16_t> later(h.begin() + kShift + startOf(1),
                                       h.begin() + kShift + startOf(1) + kSoundLength);
       zero(h, startOf(1), kSoundLength);
       // 480 samples later the note ends 520 samples before the third one starts, so it stays
       // whole and apart from its neighbour.
       std::copy(later.begin(), later.end(), h.begin() + kShift + startOf(1) + 480);
     },
     0,
     {0, 0, 0},
     {-1, -1, -1},
     {0, 0, 0}},
    {"a note never heard",
     [](auto& h) { zero(h, startOf(1), kSoundLength); },
     0,
     {0, -1, 0},
     {-1, 0, -1},
     {0, kSoundLength, 0}},
};

void PrintTo(const Damage& d, std::ostream* os) {
  *os << d.name;
}

class SoundMatching : public testing::TestWithParam<Damage> {};

TEST_P(SoundMatching, FindsEachSoundAndSaysWhereItIsDamaged) {
  const Damage& d = GetParam();
  const std::vector<std::int16_t> record = threeSounds();
  std::vector<std::int16_t> heard(kShift, 0);
  heard.insert(heard.end(), record.begin(), record.end());
  d.apply(heard);
  MatchOptions options;
  options.tolerance = d.tolerance;
  const std::vector<SoundMatch> matches = matchSounds(record, heard, options);
  // A sound that was never heard still has its entry, so the indexes below line up with the row's
  // lists.
  ASSERT_EQ(matches.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    const SoundMatch& m = matches[i];
    EXPECT_EQ(m.sound.start, startOf(static_cast<int>(i))) << "sound " << i;
    if (d.wrong[i] < 0) {
      EXPECT_FALSE(m.found) << "sound " << i;
      EXPECT_FALSE(m.whole()) << "sound " << i;
      continue;
    }
    ASSERT_TRUE(m.found) << "sound " << i;
    EXPECT_EQ(m.wrong, d.wrong[i]) << "sound " << i;
    EXPECT_EQ(m.whole(), d.wrong[i] == 0) << "sound " << i;
    EXPECT_EQ(m.firstWrong, d.firstWrong[i]) << "sound " << i;
    EXPECT_EQ(m.longestWrong, d.longestWrong[i]) << "sound " << i;
  }
  // Only the first sound's offset is checked: no row moves it, while one row moves the second.
  if (matches[0].found) {
    EXPECT_EQ(matches[0].offset, kShift);
  }
}

// GoogleTest takes no spaces or commas in a test's name, so only letters and digits are kept; the
// rows' names must still differ after that.
INSTANTIATE_TEST_SUITE_P(Damages, SoundMatching, testing::ValuesIn(kDamages), [](const auto& info) {
  std::string name;
  for (const char c : std::string(info.param.name)) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
});

// The menu's notes are alike sample for sample: each is matched where it was heard, once.
TEST(SoundMatching, NotesAlikeAreEachMatchedOnceAndInOrder) {
  std::vector<std::int16_t> note;
  note.reserve(300);
  // 37 and 500 share no factor, so the 300 values are all different, and none is zero: a note
  // lines up with itself at one shift only.
  for (int i = 0; i < 300; ++i) note.push_back(static_cast<std::int16_t>(1000 + (i * 37) % 500));
  std::vector<std::int16_t> record(500, 0);
  for (int k = 0; k < 3; ++k) {
    record.insert(record.end(), note.begin(), note.end());
    record.insert(record.end(), 2000, 0);
  }
  std::vector<std::int16_t> heard(100, 0);
  heard.insert(heard.end(), record.begin(), record.end());
  const std::vector<SoundMatch> whole = matchSounds(record, heard);
  ASSERT_EQ(whole.size(), 3U);
  for (const SoundMatch& m : whole) {
    EXPECT_TRUE(m.whole());
    EXPECT_EQ(m.offset, 100);
  }
  // The second note never heard: one of the three is missing, not all found.
  std::fill(heard.begin() + 100 + 500 + 2300, heard.begin() + 100 + 500 + 2600, 0);
  // Only the count is checked, not which entry is damaged. A matcher that used a neighbouring note
  // twice would give 0 here.
  int notWhole = 0;
  for (const SoundMatch& m : matchSounds(record, heard)) notWhole += m.whole() ? 0 : 1;
  EXPECT_EQ(notWhole, 1);
}

TEST(SoundsOf, ASilenceShorterThanTheSplitStaysInsideTheSound) {
  // 39 zeros stay inside the first sound and 40 end it. The ends are exclusive: the sounds are 0
  // to 44 and 84 to 85, the last one closed by the record's end with no silence after it.
  std::vector<std::int16_t> record = {5, 5, 5};
  record.insert(record.end(), 39, 0);
  record.insert(record.end(), {7, 7});
  record.insert(record.end(), 40, 0);
  record.push_back(9);
  const std::vector<RecordedSound> sounds = soundsOf(record);
  ASSERT_EQ(sounds.size(), 2U);
  EXPECT_EQ(sounds[0].start, 0);
  EXPECT_EQ(sounds[0].end, 3 + 39 + 2);
  EXPECT_EQ(sounds[1].start, 3 + 39 + 2 + 40);
  EXPECT_EQ(sounds[1].end, 3 + 39 + 2 + 40 + 1);
}

TEST(ReadSamples, ReadsAWavsDataChunkAndARawFileAlike) {
  const std::filesystem::path dir = testing::TempDir();
  const std::vector<std::int16_t> samples = {0, 1, -1, 32767, -32768};
  std::string data;
  for (const std::int16_t s : samples) {
    // Low byte first, as WAV stores 16-bit samples: -32768 becomes 00 80.
    data += static_cast<char>(s & 0xff);
    data += static_cast<char>((s >> 8) & 0xff);
  }
  auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  // A chunk before "data" that the reader must step over.
  const std::string wav = "RIFF" + le32(4 + 12 + 8 + static_cast<std::uint32_t>(data.size())) +
                          "WAVE" + "LIST" + le32(4) + "abcd" + "data" +
                          le32(static_cast<std::uint32_t>(data.size())) + data;
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // read.
  std::ofstream(dir / "s.wav", std::ios::binary) << wav;
  std::ofstream(dir / "s.raw", std::ios::binary) << data;
  EXPECT_EQ(readSamples(dir / "s.wav"), samples);
  EXPECT_EQ(readSamples(dir / "s.raw"), samples);
  // A file that can't be opened gives no value, which differs from an empty list of samples.
  EXPECT_FALSE(readSamples(dir / "none.raw").has_value());
}

}  // namespace
}  // namespace krv::e2e
