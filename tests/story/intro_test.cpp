#include "story/intro.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "console/cp437.h"
#include "console/music.h"
#include "support/intro_tune.h"
#include "support/picture.h"
#include "support/sim_game.h"

namespace krv::game {
namespace {

using namespace console::literals;
using testing::Picture;
using testing::SimGame;

Picture promptPicture() {
  Picture p;
  p.place(12, 30, "Saltar intro? (S/N)", 9);
  return p;
}

// The row-12 line is wider than the prompt and leaves nothing of it.
Picture storyPicture() {
  Picture p;
  p.place(5, 14, "El planeta tierra define a sus mandatarios por medio", 10)
      .place(6, 16, "del torneo KRV (Kirvexas), en el cual participan", 10)
      .place(7, 2,
             "16 aspirantes a gobernar el planeta, y de los cuales morirán 15 de ellos..."_cp437,
             10)
      .place(8, 10, "El comandante Brakko, un Ingles sin una gota de moral, está"_cp437, 10)
      .place(9, 6, "en el poder desde ya hace 20 años, utilizando como herramientas para"_cp437, 10)
      .place(10, 14, "que su gobierno no decaiga, la tortura y la muerte...", 10)
      .place(11, 4, "Su nave es la mejor de todas, y nadie ha podido ganarle todavia, ya que", 10)
      .place(12, 23, "esta es invisible al ojo humano...", 10)
      .place(16, 6, "Amas las KRV, y piensas morir sobre alguna de ellas, no te interesa", 10)
      .place(17, 2, "el poder, pero si te interesa el campeonato, ya que es una gran oportunidad",
             10)
      .place(18, 5, "para mostrar tus habilidades... y una gran oportunidad para deshacerte", 10)
      .place(19, 4, "de ese bastardo inutil... Tienes el deber de llegar a lo mas alto posible", 10)
      .place(20, 16, "para ayudar a tu familia, y al resto del mundo...", 10)
      .place(21, 33, "!Mucha Suerte!", 10);
  return p;
}

constexpr std::string_view kMenuTune = "MfT250L4O5FL8EDEL4EL8DCDEL32AL2G";

TEST(Intro, AsksWhetherToSkip) {
  SimGame sim;
  sim.con.setColor(15);
  sim.con.printText("the main menu");
  bool asked = false;
  sim.host.setReactor([&](host::SimHost& host, const console::Screen& screen) {
    EXPECT_TRUE(testing::looksLike(screen, promptPicture()));
    asked = true;
    host.press("s");
  });
  runIntro(sim.con);
  EXPECT_TRUE(asked);
}

// Skipping leaves the prompt up and plays nothing; the capitals the prompt shows, and any
// other key, are dropped.
TEST(Intro, OnlyLowerCaseSSkips) {
  SimGame sim;
  for (const char* key : {"S", "N", "x", "\x1b"}) sim.host.press(key);
  sim.host.pressAt(2 * SimGame::kSecond, "s");
  runIntro(sim.con);
  EXPECT_EQ(sim.host.now(), 2 * SimGame::kSecond);
  EXPECT_TRUE(testing::looksLike(sim.con.screen(), promptPicture()));
  EXPECT_TRUE(sim.sound.entriesStarted().empty());
  EXPECT_TRUE(sim.con.keys().empty());
}

TEST(Intro, CapitalsAloneLeaveThePromptWaiting) {
  SimGame sim;
  sim.host.press("S");
  sim.host.press("N");
  EXPECT_THROW(runIntro(sim.con), host::SimStalled);
}

// "n": the story at once, then the tune while it stays up; the intro returns as the last
// note of the tune is about to begin, and keys typed meanwhile are left for the play loop.
TEST(Intro, TellsTheStoryAndPlaysItsTune) {
  SimGame sim;
  sim.con.playMusic(kMenuTune);  // the intro always follows the menu's tune
  sim.host.press("N");
  sim.host.press("n");
  const console::Nanos start = sim.host.now();
  bool storyBeforeMusic = false;
  sim.host.setReactor([&](host::SimHost& host, const console::Screen& screen) {
    if (!storyBeforeMusic && testing::looksLike(screen, storyPicture())) {
      storyBeforeMusic = host.now() == start;
    }
  });
  sim.host.pressAt(start + 10 * SimGame::kSecond, "k");
  runIntro(sim.con);

  EXPECT_TRUE(storyBeforeMusic);
  EXPECT_TRUE(testing::looksLike(sim.con.screen(), storyPicture()));
  EXPECT_EQ(sim.con.readKey(), "k");

  console::MusicState music;
  std::vector<console::SoundEntry> expected = console::parseMusic(kMenuTune, music);
  for (std::string_view part : testing::kIntroTune) {
    for (const auto& e : console::parseMusic(part, music)) expected.push_back(e);
  }
  const auto started = sim.sound.entriesPlayed();
  // All but the last note: it, its gap and the gap of the note before it are still to begin.
  ASSERT_GE(started.size() + 3, expected.size());
  ASSERT_LE(started.size(), expected.size());
  for (std::size_t i = 0; i < started.size(); ++i) {
    ASSERT_EQ(started[i].frequency, expected[i].frequency) << "entry " << i;
    if (i + 1 < started.size()) {
      ASSERT_EQ(started[i].ticks, expected[i].ticks) << "entry " << i;
    }
  }
  // What the intro leaves in force for the music after it.
  EXPECT_EQ(sim.con.musicState().mode, console::MusicMode::foreground);
  EXPECT_EQ(sim.con.musicState().tempo, 236);
  EXPECT_EQ(sim.con.musicState().octave, 3);
  EXPECT_EQ(sim.con.musicState().length, 12);
  EXPECT_EQ(sim.con.musicState().articulation, console::Articulation::normal);
}

}  // namespace
}  // namespace krv::game
