// krv_compare_sounds RECORD HEARD: finds every sound of the game's own record (--wav) in what
// a sound server played (its sink's monitor, raw 16-bit mono at 48000 Hz or a WAV), and
// prints each one that is not there whole. Status 0 when every sound is whole, 1 when any is
// damaged or missing, 2 when a file cannot be read.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "e2e/sound_match.h"

int main(int argc, char** argv) {
  krv::e2e::MatchOptions options;
  int first = 1;
  if (argc > 2 && std::string_view(argv[1]) == "--tolerance") {
    options.tolerance = std::atoi(argv[2]);
    first = 3;
  }
  if (argc - first != 2) {
    std::fputs("usage: krv_compare_sounds [--tolerance N] RECORD.wav HEARD.raw|HEARD.wav\n",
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
    if (m.whole()) continue;
    ++(m.found ? damaged : missing);
    std::printf("%s\n", krv::e2e::describe(m).c_str());
  }
  std::printf("%zu sounds: %zu whole, %d damaged, %d missing\n", matches.size(),
              matches.size() - damaged - missing, damaged, missing);
  return damaged + missing == 0 ? 0 : 1;
}
