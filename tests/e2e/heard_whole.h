#pragma once

// The check every sound test makes at its end: each sound of the game's own record (--wav)
// found whole in what the null sink played. When any is not, both files are kept for a look
// by hand with krv_compare_sounds, which prints the same list from them.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness/sound_match.h"

namespace krv::e2e {

struct HeardWhole {
  bool recordRead = false;
  std::size_t sounds = 0;
  std::size_t bells = 0;  // sounds of a bell's length, heard alone
  int damaged = 0;        // found but not sample for sample, or missing
  std::string report;     // one line for each damaged sound, and where the files were kept
};

inline HeardWhole compareWithRecord(const std::filesystem::path& wav,
                                    const std::filesystem::path& heardFile,
                                    const std::vector<std::int16_t>& heard,
                                    const std::string& keepAs) {
  HeardWhole out;
  const auto record = readSamples(wav);
  if (!record) return out;
  out.recordRead = true;
  const std::vector<SoundMatch> matches = matchSounds(*record, heard);
  out.sounds = matches.size();
  for (const SoundMatch& m : matches) {
    // The bell rings 150 ms; its first and last samples are silent.
    const std::int64_t length = m.sound.end - m.sound.start;
    if (length > kMatchRate * 149 / 1000 && length <= kMatchRate * 150 / 1000) ++out.bells;
  }
  std::ostringstream damaged;
  for (const SoundMatch& m : matches) {
    if (m.whole()) continue;
    ++out.damaged;
    damaged << describe(m) << "\n";
  }
  if (out.damaged > 0) {
    const std::filesystem::path keep = std::filesystem::temp_directory_path() /
                                       ("krv-sound-" + std::to_string(getpid()) + "-" + keepAs);
    std::filesystem::create_directories(keep);
    std::filesystem::copy_file(wav, keep / "game.wav",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(heardFile, keep / "heard.raw",
                               std::filesystem::copy_options::overwrite_existing);
    damaged << "(kept: krv_compare_sounds " << (keep / "game.wav").string() << " "
            << (keep / "heard.raw").string() << ")\n";
  }
  out.report = damaged.str();
  return out;
}

}  // namespace krv::e2e
