#include "story/intro.h"

#include <string>
#include <string_view>

#include "console/cp437.h"
#include "screens/centered_text.h"

namespace krv::game {

using namespace console::literals;

namespace {

struct StoryLine {
  int row;
  std::string_view text;
};

// Rows 13 to 15 stay empty between the two paragraphs. The row-12 line is wider than the
// prompt under it and covers it completely.
constexpr StoryLine kStory[] = {
    {5, "El planeta tierra define a sus mandatarios por medio"},
    {6, "del torneo KRV (Kirvexas), en el cual participan"},
    {7, "16 aspirantes a gobernar el planeta, y de los cuales morirán 15 de ellos..."_cp437},
    {8, "El comandante Brakko, un Ingles sin una gota de moral, está"_cp437},
    {9, "en el poder desde ya hace 20 años, utilizando como herramientas para"_cp437},
    {10, "que su gobierno no decaiga, la tortura y la muerte..."},
    {11, "Su nave es la mejor de todas, y nadie ha podido ganarle todavia, ya que"},
    {12, "esta es invisible al ojo humano..."},
    {16, "Amas las KRV, y piensas morir sobre alguna de ellas, no te interesa"},
    {17, "el poder, pero si te interesa el campeonato, ya que es una gran oportunidad"},
    {18, "para mostrar tus habilidades... y una gran oportunidad para deshacerte"},
    {19, "de ese bastardo inutil... Tienes el deber de llegar a lo mas alto posible"},
    {20, "para ayudar a tu familia, y al resto del mundo..."},
    {21, "!Mucha Suerte!"},
};

// The theme and its two respellings: the same commands, spaced differently.
constexpr std::string_view kThemeA = "t236 l6 o2 ddd l2 ml g o3 dd mn l6 c o2 ba l2 o3 ml gdd";
constexpr std::string_view kThemeB =
    "mn l6 c o2 ba ml l2 o3 gdd mn l6 c o2 b o3 c l2 ml o2 a1a4 p4 mn";
constexpr std::string_view kThemeB2 =
    "mn l6 c o2 ba ml l2 o3 gdd mn l6 co2 b o3c l2 ml o2a1a4 p4 mn";
constexpr std::string_view kThemeB3 = "mn l6 c o2ba ml l2 o3gdd mn l6 co2bo3c l2 ml o2a1a4 p4 mn";

// One piece in fourteen strings. None sets the mode: the intro always follows the main
// menu's tune, which leaves the foreground in force, so each string holds the program and the
// next one follows it without a gap. Later strings lean on the tempo, octave and length the
// ones before them leave behind.
constexpr std::string_view kIntroTune[] = {
    kThemeA,
    kThemeB,
    kThemeA,
    kThemeB,
    "t136 mn o3 l8",
    "p4 mn o2 l8 d4 e4.e o3c o2 bag l12 gab l8 a8. e16f+4d8. d",
    "e4.e o3 c o2 bag o3 d8.o2  a16 ml a4a4 mn d4 e4.e O3 c o2 bag ",
    "l12 gaba8. e16 f+4 o3 d8. d16 l16  g8. fe-8. d c8. o2 b-a8. g",
    "o3 d2",
    kThemeA,
    kThemeB2,
    kThemeA,
    kThemeB3,
    "l6 o3 mn ddd ml l1 gggg4 p4 p4 mn l12 dddg2",
};

// True when the player asks to skip ("s"), false for "n"; every other key is dropped.
bool askSkip(console::Console& con) {
  for (;;) {
    const std::string key = con.awaitKey();
    if (key == "s") return true;
    if (key == "n") return false;
  }
}

}  // namespace

void runIntro(console::Console& con) {
  con.clearScreen();
  con.setColor(9);
  printCentered(con, "Saltar intro? (S/N)", 12);

  // A skip leaves the prompt up until the level start clears the screen.
  if (askSkip(con)) return;

  con.setColor(10);
  for (const StoryLine& line : kStory) printCentered(con, line.text, line.row);

  for (std::string_view part : kIntroTune) con.playMusic(part);
}

}  // namespace krv::game
