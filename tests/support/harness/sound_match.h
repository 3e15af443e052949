#pragma once

// What a sound server played set against what the game says it sounded (its --wav): each
// sound of the record is looked for in the recording, aligned on the place where most of its
// samples agree, and compared sample for sample. A sound that is whole there is found with
// every sample; one that was cut, shortened or holed shows where and how much.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace krv::e2e {

inline constexpr int kMatchRate = 48000;

// The samples of a 16-bit mono file: a WAV (its "data" chunk) or raw little-endian samples.
inline std::optional<std::vector<std::int16_t>> readSamples(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24;
  };
  std::size_t from = 0;
  std::size_t to = bytes.size();
  if (bytes.size() >= 12 && std::string(bytes.data(), 4) == "RIFF" &&
      std::string(bytes.data() + 8, 4) == "WAVE") {
    std::size_t at = 12;
    bool found = false;
    while (at + 8 <= bytes.size()) {
      const std::uint32_t size = u32(at + 4);
      if (std::string(bytes.data() + at, 4) == "data") {
        from = at + 8;
        // A recording cut short says more than it holds; what is there counts.
        to = std::min<std::size_t>(bytes.size(), from + size);
        found = true;
        break;
      }
      at += 8 + size + (size & 1);
    }
    if (!found) return std::nullopt;
  }
  std::vector<std::int16_t> samples((to - from) / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] =
        static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[from + 2 * i]) |
                                  (static_cast<std::uint8_t>(bytes[from + 2 * i + 1]) << 8));
  }
  return samples;
}

// One sound of the record: from its first sample that is not zero to its last.
struct RecordedSound {
  std::int64_t start = 0;
  std::int64_t end = 0;  // one past
};

// Splits the record at every run of `quiet` zero samples or more. A fade ends on zero, and the
// shortest silence the game leaves between two notes (a one-tick gap) holds some fifty.
inline std::vector<RecordedSound> soundsOf(const std::vector<std::int16_t>& record,
                                           std::int64_t quiet = 40) {
  std::vector<RecordedSound> sounds;
  std::int64_t zeros = 0;
  bool open = false;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(record.size()); ++i) {
    if (record[static_cast<std::size_t>(i)] != 0) {
      if (!open) sounds.push_back({i, i + 1});
      open = true;
      sounds.back().end = i + 1;
      zeros = 0;
    } else if (open && ++zeros >= quiet) {
      open = false;
    }
  }
  return sounds;
}

// How one sound of the record was found in the recording.
struct SoundMatch {
  RecordedSound sound;
  bool found = false;
  // Where its first sample lies in the recording, less where it lies in the record.
  std::int64_t offset = 0;
  std::int64_t wrong = 0;        // samples that differ there by more than the tolerance
  std::int64_t firstWrong = -1;  // from the sound's start
  std::int64_t lastWrong = -1;
  std::int64_t longestWrong = 0;  // the longest run of them
  [[nodiscard]] bool whole() const { return found && wrong == 0; }
};

struct MatchOptions {
  // How far a sound may lie from where the one before it put the recording, in samples.
  std::int64_t window = kMatchRate;
  // The difference a sample may show: 0 where the server neither resamples nor mixes.
  int tolerance = 0;
};

namespace detail {

inline std::int64_t agreeing(const std::vector<std::int16_t>& record,
                             const std::vector<std::int16_t>& heard, const RecordedSound& s,
                             std::int64_t offset, int tolerance, SoundMatch* into) {
  std::int64_t agree = 0;
  std::int64_t run = 0;
  for (std::int64_t i = s.start; i < s.end; ++i) {
    const std::int64_t j = i + offset;
    const bool same = j >= 0 && j < static_cast<std::int64_t>(heard.size()) &&
                      std::abs(record[static_cast<std::size_t>(i)] -
                               heard[static_cast<std::size_t>(j)]) <= tolerance;
    if (same) {
      ++agree;
      run = 0;
      continue;
    }
    if (into == nullptr) continue;
    ++into->wrong;
    if (into->firstWrong < 0) into->firstWrong = i - s.start;
    into->lastWrong = i - s.start;
    into->longestWrong = std::max(into->longestWrong, ++run);
  }
  return agree;
}

// Offsets in [from, to] at which the record's samples at `anchor` (a few in a row, none zero)
// recur in the recording.
inline void anchorOffsets(const std::vector<std::int16_t>& record,
                          const std::vector<std::int16_t>& heard, std::int64_t anchor,
                          std::int64_t length, std::int64_t from, std::int64_t to, int tolerance,
                          std::vector<std::int64_t>& offsets) {
  const std::int64_t size = static_cast<std::int64_t>(heard.size());
  for (std::int64_t offset = from; offset <= to; ++offset) {
    const std::int64_t j = anchor + offset;
    if (j < 0 || j + length > size) continue;
    bool same = true;
    for (std::int64_t k = 0; k < length && same; ++k) {
      same = std::abs(record[static_cast<std::size_t>(anchor + k)] -
                      heard[static_cast<std::size_t>(j + k)]) <= tolerance;
    }
    if (same) offsets.push_back(offset);
  }
}

}  // namespace detail

// Finds every sound of `record` in `heard`, in order. Each is looked for within the window
// around the offset of the sound before it (the first, and any not found there, everywhere);
// of the places where a run of its samples recurs, the one where most of its samples agree is
// taken. A sound none of whose anchors recur after the sound before it is missing.
inline std::vector<SoundMatch> matchSounds(const std::vector<std::int16_t>& record,
                                           const std::vector<std::int16_t>& heard,
                                           const MatchOptions& options = {}) {
  constexpr std::int64_t kAnchor = 12;
  std::vector<SoundMatch> matches;
  std::optional<std::int64_t> last;
  std::int64_t heardUpTo = std::numeric_limits<std::int64_t>::min();
  const std::int64_t everywhere = static_cast<std::int64_t>(heard.size() + record.size());
  for (const RecordedSound& s : soundsOf(record)) {
    SoundMatch m;
    m.sound = s;
    const std::int64_t length = s.end - s.start;
    // Anchors spread over the sound, so one whose start or end is lost is found by the rest.
    std::vector<std::int64_t> anchors;
    for (int k = 0; k < 5; ++k) {
      std::int64_t a = s.start + (length - kAnchor) * k / 4;
      while (a + kAnchor < s.end && record[static_cast<std::size_t>(a)] == 0) ++a;
      if (a >= s.start && a + kAnchor <= s.end) anchors.push_back(a);
    }
    std::vector<std::int64_t> offsets;
    // Near the sound before; failing that, ten windows around it; the first, anywhere.
    for (const std::int64_t reach : {std::int64_t{1}, std::int64_t{10}}) {
      if (!offsets.empty()) break;
      const std::int64_t from = last ? *last - reach * options.window : -everywhere;
      const std::int64_t to = last ? *last + reach * options.window : everywhere;
      for (const std::int64_t a : anchors) {
        detail::anchorOffsets(record, heard, a, std::min(kAnchor, s.end - a), std::max(from, -a),
                              std::min(to, everywhere), options.tolerance, offsets);
      }
      if (!last) break;
    }
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    // The game repeats itself (five menu notes alike, sample for sample), so of the places
    // that hold at least half of the sound, the one nearest the sound before it is taken; and
    // a sound is heard after the one before it, never over it.
    std::int64_t best = -1;
    std::int64_t bestDistance = 0;
    bool bestHalf = false;
    for (const std::int64_t offset : offsets) {
      if (s.start + offset < heardUpTo) continue;
      const std::int64_t agree =
          detail::agreeing(record, heard, s, offset, options.tolerance, nullptr);
      const bool half = 2 * agree >= length;
      const std::int64_t distance = last ? std::abs(offset - *last) : 0;
      const bool better = half ? !bestHalf || distance < bestDistance : !bestHalf && agree > best;
      if (better) {
        best = agree;
        bestDistance = distance;
        bestHalf = half;
        m.offset = offset;
      }
    }
    if (best > 0) {
      m.found = true;
      detail::agreeing(record, heard, s, m.offset, options.tolerance, &m);
      last = m.offset;
      heardUpTo = s.end + m.offset;
    } else {
      m.wrong = length;
      m.firstWrong = 0;
      m.lastWrong = length - 1;
      m.longestWrong = length;
    }
    matches.push_back(m);
  }
  return matches;
}

// One line about a sound, in milliseconds of the record.
inline std::string describe(const SoundMatch& m) {
  auto ms = [](std::int64_t samples) { return static_cast<double>(samples) * 1000.0 / kMatchRate; };
  char line[256];
  if (m.whole()) {
    std::snprintf(line, sizeof line, "%10.3f s  %8.2f ms  whole; heard %+.2f ms from the record",
                  ms(m.sound.start) / 1000.0, ms(m.sound.end - m.sound.start), ms(m.offset));
  } else if (!m.found) {
    std::snprintf(line, sizeof line, "%10.3f s  %8.2f ms  missing", ms(m.sound.start) / 1000.0,
                  ms(m.sound.end - m.sound.start));
  } else {
    std::snprintf(line, sizeof line,
                  "%10.3f s  %8.2f ms  %lld samples wrong (%.2f ms), from %.2f to %.2f ms into "
                  "it, longest run %.2f ms; heard %+.2f ms from the record",
                  ms(m.sound.start) / 1000.0, ms(m.sound.end - m.sound.start),
                  static_cast<long long>(m.wrong), ms(m.wrong), ms(m.firstWrong), ms(m.lastWrong),
                  ms(m.longestWrong), ms(m.offset));
  }
  return line;
}

}  // namespace krv::e2e
