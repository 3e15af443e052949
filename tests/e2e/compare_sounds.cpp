// krv_compare_sounds RECORD HEARD: finds every sound of the game's own record (--wav) in what
// a sound server played (its sink's monitor, raw 16-bit mono at 48000 Hz or a WAV), and
// prints each one that is not there whole (with --all, every one). Status 0 when every sound is
// whole, 1 when any is damaged or missing, 2 when a file cannot be read.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/harness/sound_match.h"

int main(int argc, char** argv) {
  krv::e2e::MatchOptions options;
  int first = 1;
  bool all = false;
  for (; first < argc && std::string_view(argv[first]).starts_with("--"); ++first) {
    const std::string_view option = argv[first];
    if (option == "--all") {
      all = true;
    } else if (option == "--tolerance" && first + 1 < argc) {
      options.tolerance = std::atoi(argv[++first]);
    } else {
      first = argc;  // the usage
    }
  }
  if (argc - first != 2) {
    std::fputs("usage: krv_compare_sounds [--all] [--tolerance N] RECORD.wav HEARD.raw|HEARD.wav\n",
               stderr);
    return 2;
  }
  const auto record = krv::e2e::readSamples(argv[first]);
  const auto heard = krv::e2e::readSamples(argv[first + 1]);
  if (!record || !heard) {
    std::fprintf(stderr, "krv_compare_sounds: cannot read %s\n", argv[record ? first + 1 : first]);
    return 2;
  }
  int damaged = 0;
  int missing = 0;
  const auto matches = krv::e2e::matchSounds(*record, *heard, options);
  for (const krv::e2e::SoundMatch& m : matches) {
    if (!m.whole()) ++(m.found ? damaged : missing);
    if (all || !m.whole()) std::printf("%s\n", krv::e2e::describe(m).c_str());
  }
  std::printf("%zu sounds: %zu whole, %d damaged, %d missing\n", matches.size(),
              matches.size() - damaged - missing, damaged, missing);
  return damaged + missing == 0 ? 0 : 1;
}
