#include "console/music.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "console/illegal_function_call.h"

namespace krv::console {
namespace {

SoundEntry note(int frequency, int ticks) {
  return {EntryKind::note, frequency, ticks};
}
SoundEntry gap(int ticks) {
  return {EntryKind::gap, 0, ticks};
}
SoundEntry rest(int ticks) {
  return {EntryKind::note, 0, ticks};
}

std::int64_t totalTicks(const std::vector<SoundEntry>& entries) {
  return std::accumulate(entries.begin(), entries.end(), std::int64_t{0},
                         [](std::int64_t sum, const SoundEntry& e) { return sum + e.ticks; });
}

TEST(PitchFrequency, OctavesHalveTheTopOctaveWithHalvesRoundedUp) {
  struct Case {
    int octave, pitch, hz;
  };
  const Case cases[] = {
      {6, 0, 4186}, {6, 11, 7902}, {2, 0, 262},  {2, 2, 294},   {2, 4, 330},  {2, 5, 349},
      {2, 7, 392},  {2, 9, 440},   {2, 11, 494}, {4, 0, 1047},  {4, 2, 1175}, {4, 4, 1319},
      {4, 5, 1397}, {4, 7, 1568},  {4, 9, 1760}, {4, 11, 1976}, {0, 0, 65},   {3, 8, 831},
      {4, 6, 1480}, {4, 1, 1109},  {5, 9, 3520},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pitchFrequency(c.octave, c.pitch), c.hz)
        << "octave " << c.octave << " pitch " << c.pitch;
  }
}

TEST(UnitsToTicks, AddsHalfAndStopsAt65535) {
  const int cases[][2] = {{1, 1},   {2, 3},         {3, 4},         {175, 262},
                          {25, 37}, {43690, 65535}, {43691, 65535}, {65535, 65535}};
  for (const auto& c : cases) EXPECT_EQ(unitsToTicks(c[0]), c[1]) << c[0] << " units";
}

// Each string is read from the program's start settings: tempo 120, length 4, octave 4,
// normal articulation, foreground.
struct ParseCase {
  const char* name;
  std::string_view text;
  std::vector<SoundEntry> entries;
};

// At tempo 120 a quarter is 200 units: 175 sound (262 ticks), 25 gap (37 ticks).
const ParseCase kParseCases[] = {
    {"quarter note at tempo 120", "c", {note(1047, 262), gap(37)}},
    {"n55 is F sharp in octave 4", "n55", {note(1480, 262), gap(37)}},
    {"n50 is C sharp in octave 4", "n50", {note(1109, 262), gap(37)}},
    {"n84 is the top B", "n84", {note(7902, 262), gap(37)}},
    {"n1 is the bottom C", "n1", {note(65, 262), gap(37)}},
    {"n0 at tempo 250 length 8 is one rest", "t250 l8 n0", {rest(72)}},
    {"a rest ignores the articulation", "ms n0", {rest(300)}},
    {"A flat is G sharp of the same octave", "o3 a-", {note(831, 262), gap(37)}},
    {"G sharp in octave 3", "o3 g#", {note(831, 262), gap(37)}},
    {"plus is a sharp", "o3 g+", {note(831, 262), gap(37)}},
    {"E flat is D sharp", "e-", {note(1245, 262), gap(37)}},
    {"below octave 0 nothing changes", "o0 < c", {note(65, 262), gap(37)}},
    {"above octave 6 nothing changes", "o6 > c", {note(4186, 262), gap(37)}},
    {"> and < step the octave", "o2 > c < < c", {note(523, 262), gap(37), note(131, 262), gap(37)}},
    // 3u/4 = 150 units sound, u/4 = 50 units of gap.
    {"staccato", "ms c", {note(1047, 225), gap(75)}},
    {"legato has no gap", "ml c", {note(1047, 300)}},
    // A dot makes 300 units: 262 sound (393 ticks), 37 gap (55 ticks).
    {"one dot", "c.", {note(1047, 393), gap(55)}},
    // Two dots make 350 units: 306 and 43.
    {"two dots", "c..", {note(1047, 459), gap(64)}},
    // At tempo 200, length 64, u = 7; the halves are floored in turn, 7 + 3 + 1 = 11 units.
    {"each dot halves the last half, floored", "t200 l64 ml c..", {note(1047, 16)}},
    {"dots after a rest", "p4.", {rest(450)}},
    {"dots after N", "ml n1.", {note(65, 450)}},
    {"P0 queues nothing", "p0", {}},
    {"P0 with dots queues nothing", "p0..", {}},
    {"P of its own length", "p16", {rest(75)}},
    // Eighths at tempo 120 are 100 units: 87 (130 ticks) and 12 (18 ticks).
    {"gggg4 is three notes of the length then a quarter",
     "l8 gggg4",
     {note(1568, 130), gap(18), note(1568, 130), gap(18), note(1568, 130), gap(18), note(1568, 262),
      gap(37)}},
    {"length 0 is the current length", "l8 g0", {note(1568, 130), gap(18)}},
    // B flat is A sharp; the dotted eighth is 150 units: 131 (196 ticks), 18 (27 ticks).
    {"b-a8.", "b-a8.", {note(1865, 262), gap(37), note(1760, 196), gap(27)}},
    {"O2GG+FF+",
     "O2GG+FF+",
     {note(392, 262), gap(37), note(415, 262), gap(37), note(349, 262), gap(37), note(370, 262),
      gap(37)}},
    // L16 is 50 units: 43 (64 ticks) and 6 (9 ticks).
    {"blanks between digits", "l 1 6 c", {note(1047, 64), gap(9)}},
    {"tabs and blanks everywhere", " o\t3  a - 4 . ", {note(831, 393), gap(55)}},
    {"blanks inside M commands", "m l c", {note(1047, 300)}},
    {"blanks between a number and its dots", "ml c4 . .", {note(1047, 525)}},
    {"settings only", "t200 l16 o5 ms mb", {}},
    {"empty string", "", {}},
};

TEST(ParseMusic, CommandsMakeTheirEntries) {
  for (const ParseCase& c : kParseCases) {
    MusicState state;
    EXPECT_EQ(parseMusic(c.text, state), c.entries) << c.name << ": \"" << c.text << "\"";
  }
}

TEST(ParseMusic, LowerAndUpperCaseReadTheSame) {
  const std::string_view pairs[][2] = {
      {"mst250l4o2gg+ff+l2ep1a+l1g", "MST250L4O2GG+FF+L2EP1A+L1G"},
      {"ml n55 n0 b-a8.", "ML N55 N0 B-A8."},
  };
  for (const auto& p : pairs) {
    MusicState lower;
    MusicState upper;
    const std::vector<SoundEntry> fromLower = parseMusic(p[0], lower);
    EXPECT_FALSE(fromLower.empty());
    EXPECT_EQ(fromLower, parseMusic(p[1], upper)) << p[0];
    EXPECT_EQ(lower, upper) << p[0];
  }
}

TEST(ParseMusic, SettingsCarryOverToLaterStrings) {
  MusicState state;
  EXPECT_TRUE(parseMusic("t236 o3 l8 ml mb", state).empty());
  EXPECT_EQ(state, (MusicState{236, 8, 3, Articulation::legato, MusicMode::background}));
  // Eighths at tempo 236: 96000 / 1888 = 50 units, legato, in octave 3.
  EXPECT_EQ(parseMusic("c", state), std::vector<SoundEntry>{note(523, 75)});

  EXPECT_TRUE(parseMusic("o0<", state).empty());
  EXPECT_EQ(state.octave, 0);
  EXPECT_TRUE(parseMusic("o6>", state).empty());
  EXPECT_EQ(state.octave, 6);
  EXPECT_TRUE(parseMusic("Mf mN", state).empty());
  EXPECT_EQ(state.mode, MusicMode::foreground);
  EXPECT_EQ(state.articulation, Articulation::normal);
}

TEST(ParseMusic, ANoteLengthDoesNotChangeTheCurrentLength) {
  MusicState state;
  (void)parseMusic("c16 p8", state);
  EXPECT_EQ(state.length, 4);
}

TEST(ParseMusic, ErrorsAreIllegalFunctionCalls) {
  const std::string_view errors[] = {
      "x",
      "c$",
      "h",
      "1",
      "#",
      ".",
      "\n",
      "c\r",
      "o",
      "o7",
      "o-1",
      "l",
      "l0",
      "l65",
      "n",
      "n85",
      "n-1",
      "t",
      "t31",
      "t256",
      "p",
      "p65",
      "c65",
      "c#65",
      "b#",
      "b+",
      "e#",
      "e+",
      "c-",
      "f-",
      "m",
      "c m",
      "mx",
      "m1",
      "m ",
      "mm",
      "n55#",
      // A run of digits far too long for any integer is simply out of range.
      "o99999999999999999999999999",
      "c99999999999999999999999999",
      "t 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9",
      "n000000000000000000000000085",
  };
  for (std::string_view text : errors) {
    MusicState state;
    EXPECT_THROW((void)parseMusic(text, state), IllegalFunctionCall) << "\"" << text << "\"";
  }
}

TEST(ParseMusic, LeadingZerosAreStillInRange) {
  MusicState state;
  EXPECT_EQ(parseMusic("n0000000000000000000000000055", state),
            (std::vector<SoundEntry>{note(1480, 262), gap(37)}));
}

TEST(ParseMusic, AFailedStringChangesNoSetting) {
  MusicState state;
  EXPECT_THROW((void)parseMusic("t200 o2 l8 mb ml x", state), IllegalFunctionCall);
  EXPECT_EQ(state, MusicState{});
}

// The game's tunes, in the order a game that wins plays them, with each string's length in
// ticks worked out from the tempo, length and articulation it meets.
struct TuneStep {
  const char* what;
  std::string_view text;
  std::int64_t ticks;  // -1: not worked out by hand
};

// At tempo 120 a quarter is 299 ticks with its gap.
// Menu tune at tempo 250: quarter 96 units (126 + 18), eighth 48 (63 + 9), L32 12 (15 + 1),
// half 192 (252 + 36): 2 x 144 + 7 x 72 + 16 + 288.
// Intro at tempo 236: L6 67 units (87 + 12 = 99 ticks), legato L2 203 (304), legato L1 406
// (609), legato L4 and P4 101 (151), L12 33 (42 + 6), normal L2 203 (265 + 37).
// Intro at tempo 136: L4 176 units (231 + 33), L4. 264 (346 + 49), L8 88 (115 + 16),
// L12 58 (75 + 10), L8. 132 (172 + 24), L16 44 (57 + 7), legato L4 264, L2 352 (462 + 66).
// Level-up at tempo 236: L10 40 units (52 + 7), P10 60, L5 81 (105 + 15): 11 x 59 + 60 + 120.
// Bonus-life at tempo 236: rests L5 121, L8 75, L12 49, L13 46, L4 151; notes L8 50 units
// (64 + 9), L6 67 (87 + 12).
// Final ship at tempo 150, L13: 49 units (63 + 9), sixteen notes.
// Life lost at tempo 125: quarters 192 units (252 + 36), eighths 96 (126 + 18): 7 and 4.
// Game over at tempo 250: four quarters 144, the halves E and A sharp 288 each, P1 576 and
// the whole G 384 units (504 + 72).
// Level-up at tempo 125: L10 76 units (99 + 13), P10 114, L5 153 (199 + 28).
const TuneStep kGameTunes[] = {
    {"menu note", "d", 299},
    {"menu note", "d", 299},
    {"menu note", "d", 299},
    {"menu note", "d", 299},
    {"menu note", "d", 299},
    {"menu tune", "MfT250L4O5FL8EDEL4EL8DCDEL32AL2G", 1096},
    {"intro 1", "t236 l6 o2 ddd l2 ml g o3 dd mn l6 c o2 ba l2 o3 ml gdd", 297 + 912 + 297 + 912},
    {"intro 2", "mn l6 c o2 ba ml l2 o3 gdd mn l6 c o2 b o3 c l2 ml o2 a1a4 p4 mn",
     297 + 912 + 297 + 609 + 151 + 151},
    {"intro 3", "t236 l6 o2 ddd l2 ml g o3 dd mn l6 c o2 ba l2 o3 ml gdd", 2418},
    {"intro 4", "mn l6 c o2 ba ml l2 o3 gdd mn l6 c o2 b o3 c l2 ml o2 a1a4 p4 mn", 2417},
    {"intro 5", "t136 mn o3 l8", 0},
    {"intro 6", "p4 mn o2 l8 d4 e4.e o3c o2 bag l12 gab l8 a8. e16f+4d8. d",
     264 + 264 + 395 + 131 + 131 + 3 * 131 + 3 * 85 + 196 + 64 + 264 + 196 + 131},
    {"intro 7", "e4.e o3 c o2 bag o3 d8.o2  a16 ml a4a4 mn d4 e4.e O3 c o2 bag ",
     395 + 131 + 131 + 3 * 131 + 196 + 64 + 2 * 264 + 264 + 395 + 131 + 131 + 3 * 131},
    {"intro 8", "l12 gaba8. e16 f+4 o3 d8. d16 l16  g8. fe-8. d c8. o2 b-a8. g",
     3 * 85 + 196 + 64 + 264 + 196 + 64 + 196 + 64 + 196 + 64 + 196 + 64 + 196 + 64},
    {"intro 9", "o3 d2", 528},
    {"intro 10", "t236 l6 o2 ddd l2 ml g o3 dd mn l6 c o2 ba l2 o3 ml gdd", 2418},
    {"intro 11", "mn l6 c o2 ba ml l2 o3 gdd mn l6 co2 b o3c l2 ml o2a1a4 p4 mn", 2417},
    {"intro 12", "t236 l6 o2 ddd l2 ml g o3 dd mn l6 c o2 ba l2 o3 ml gdd", 2418},
    {"intro 13", "mn l6 c o2ba ml l2 o3gdd mn l6 co2bo3c l2 ml o2a1a4 p4 mn", 2417},
    {"intro 14", "l6 o3 mn ddd ml l1 gggg4 p4 p4 mn l12 dddg2",
     297 + 3 * 609 + 151 + 151 + 151 + 3 * 48 + 302},
    {"level-up", "o4l10 dcdedefefgp10g o5 c5 o4", 829},
    {"level-up", "o4l10 dcdedefefgp10g o5 c5 o4", 829},
    {"bonus life 1", "MB L5 n0 L8 n55 n0 n50 n50 L5 n0 L8 n54 n54 L12 n0 L8 n55 L4 n0",
     121 + 73 + 75 + 73 + 73 + 121 + 73 + 73 + 49 + 73 + 151},
    {"bonus life 2", "MB l8 n55 n0 n50 n50  L4 n0 L8 n54 n54 L13 n0 L6 n55 ",
     73 + 75 + 73 + 73 + 151 + 73 + 73 + 46 + 99},
    {"level-up", "o4l10 dcdedefefgp10g o5 c5 o4", 829},
    {"final ship", "o3 l13 t150 eegeeaeebeegeefe t125", 16 * 72},
    {"final ship", "o3 l13 t150 eegeeaeebeegeefe t125", 1152},
    {"life lost", "o2 c4 c4 c8 c4 d+4 d8 d4 c8 c4 o1 b8 o2 c4", 7 * 288 + 4 * 144},
    {"level-up", "o4l10 dcdedefefgp10g o5 c5 o4", 11 * 112 + 114 + 227},
    {"victory 1", "MNT200L4O1BL8EBL4>CL8<E>CL4C+L8<E>C+L4CL8<E>CL4<BL8EB", -1},
    {"victory 2", "L4>CL8<E>CL4C+L8<E>C+L4CL8<E>C>EL16F+F+L8F+L4F+.L8<EE", -1},
    {"victory 3", "E>EL16GGL8GL4G.L8<F+F+F+>EL16F+F+L8F+L4F+.L8<EEE>EL16G", -1},
    {"victory 4", "GL8GL4G.L8<F+F+F+>EL16F+F+L8F+L4F+.L8<EEE>EL16GGL8GL4G.", -1},
    {"victory 5", "L8<F+F+EO4D+L64<BL8>DL2DL64O2GL8BL64F+L8AL32G.L1B.L8E", -1},
    {"victory 6", "L16F+F+L8F+L4F+.L8>EEE<EL16GGL8GL4G.L8>F+F+F+<EL16F+F+", -1},
    {"victory 7", "L8F+L4F+.L8>EEE<EL16GGL8GL4G.L8>F+F+F+<EL16F+F+L8F+L4F+.", -1},
    {"victory 8", "L8>EEE<EL16GGL8GL4G.L8>F+F+E>D+L64<BL8>DL2DL64<GL8BL64F+", -1},
    {"victory 9", "L8AL32G.L1B.L4O1BL8EBL4>CL8<E>CL4C+L8<E>C+L4CL8<E>CL4<B", -1},
    {"victory 10", "L8EBL4>CL8<E>CL4C+L8<E>C+L4CL8<E>C>EL64EL4GL8>D+L64<G", -1},
    {"victory 11", "BL4>D.L8<GL64FL8A+L64GL2B.L8GL32AGL4F+.L8<B>EC+L2C+L64<G", -1},
    {"victory 12", "BL8>F+.P16L64<GBL4>F+L8EL64EL4GL8>D+L64<GBL4>D.L8<GL64F", -1},
    {"victory 13", "L8A+L64GL2B.L8GL32AGL4F+.L8<B>D+EL2EL64<GBL8>C+.P16L64<G", -1},
    {"victory 14", "BL4>C+L8EL64EL4GL8>D+L64<GBL4>D.L8<GL64FL8A+L64GL2B.L8G", -1},
    {"victory 15", "L32AGL4F+.L8<B>EC+L2C+L64<GBL8>F+.P16L64<GBL4>F+L8EL64E", -1},
    {"victory 16", "L4GL8>D+L64<GBL4>D.L8<GL64FL8A+L64GL2B.L8GL32AGL4F+.L8<B", -1},
    {"victory 17", ">D+EL2EL64<GBL8>C+.P16L64<GBL4>C+L64<GBL8>EL64<GBL4>E", -1},
    {"victory 18", "L64<GBL8>EL64<A>D+L8F+.L16EL64<A>D+L4F+L64<B>EL8GL64<B", -1},
    {"victory 19", ">EL4GL64<B>EL8GL64<A>D+L8F+.L16EL64<A>D+L4F+L64<GBL8>E", -1},
    {"victory 20", "L64<GBL4>EL64<GBL8>EL64<A>D+L8F+.L16EL64<A>D+L4F+L64<B", -1},
    {"victory 21", ">EL8GL64<B>EL4GL64<B>EL8GL64<A>D+L8F+.L16EL64<A>D+L4F+", -1},
    {"victory 22", "L64C+EGL8BL64C+EGL8BP8L2O1BL8BL64O3C+EGL8BL64C+EGL8BP8", -1},
    {"victory 23", "L4O1B.BL64O3C+EGL16BL8BL16BL8BL64C+EGL8BL4O1BL8EBL4>C", -1},
    {"victory 24", "L8<E>CL4C+L8<E>C+L4CL8<E>C>EL16F+F+L8F+L4F+.L8EEEEL16G", -1},
    {"victory 25", "GL8GL4G.L8F+F+F+EL16F+F+L8F+L4F+.L8EEEEL16GGL8GL4G.L8F+", -1},
    {"victory 26", "F+F+EL16F+F+L8F+L4F+.L8EEEEL16GGL8GL4G.L8F+F+E>D+L64<B", -1},
    {"victory 27", "L8>DL2DL64GL8BL64F+L8AL32G.L1B.P16L8O2EL4GL8>D+L4DL8<G", -1},
    {"victory 28", "BB>F+L4FL8<BL4>DL8A+L4AL8FAL4AL8D+DDP8P4L64O1EB>GB>C+", -1},
    {"victory 29", "L2F+.", -1},
    {"game over", "MnT250L4O2GG+FF+L2EP1A+L1G", 4 * 144 + 288 + 576 + 288 + 576},
};

TEST(ParseMusic, EveryTuneOfTheGameInTheOrderItIsPlayed) {
  MusicState state;
  for (const TuneStep& step : kGameTunes) {
    std::vector<SoundEntry> entries;
    ASSERT_NO_THROW(entries = parseMusic(step.text, state)) << step.what;
    if (step.ticks >= 0) {
      EXPECT_EQ(totalTicks(entries), step.ticks) << step.what;
    }
    for (const SoundEntry& e : entries) {
      EXPECT_GE(e.ticks, 1) << step.what;
      EXPECT_LE(e.ticks, 65535) << step.what;
    }
  }
  // Nothing after the bonus-life tunes switches back to the foreground.
  EXPECT_EQ(state, (MusicState{250, 1, 2, Articulation::normal, MusicMode::background}));
}

TEST(ParseMusic, TheIntroLeavesItsSettingsForTheMusicAfterIt) {
  MusicState state;
  (void)parseMusic("MfT250L4O5FL8EDEL4EL8DCDEL32AL2G", state);
  for (int i = 6; i <= 19; ++i) (void)parseMusic(kGameTunes[i].text, state);
  EXPECT_EQ(state, (MusicState{236, 12, 3, Articulation::normal, MusicMode::foreground}));
}

}  // namespace
}  // namespace krv::console
