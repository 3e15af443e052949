#include "story/victory.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "console/cp437.h"
#include "console/timing.h"
#include "support/picture.h"
#include "support/sim_game.h"

namespace krv::game {
namespace {

using namespace console::literals;
using testing::Picture;
using testing::SimGame;

struct Snapshot {
  console::Nanos at;
  console::Screen screen;
};

struct PageLine {
  int row;
  int column;
  std::string_view text;
};

const std::vector<PageLine> kFirstPage = {
    {3, 14, "Pensaste alguna vez que podrias ganar el torneo KRV?"},
    {4, 25, "Seguro que si... O tal vez no!"},
    {5, 10, "Pero aqui estás, disfrutando de la victoria con tus amigos,"_cp437},
    {6, 14, "de la gloria, y de los $ 100.000 dolares ganados..."},
    {7, 11, "No es hermoso? No es hermoso que de aqui en mas seas visto"},
    {8, 12, "como un heroe en el planeta? No es hermoso haber ganado"},
    {9, 10, "al comandante de la nave mas temida y nunca derrotada en los"},
    {10, 14, "ultimos 20 años? Bueno... Aqui estás, lo has hecho..."_cp437},
};

const std::vector<PageLine> kSecondPage = {
    {3, 18, "Pero que hay con la libertad de las personas?"},
    {4, 12, "Ahora todos son libres!! El comandante Brakko nunca se "},
    {5, 16, "hubiese imaginado que alguna persona en el mundo"},
    {6, 8, "podria haberlo derrotado, pero la realidad es totalmente otra..."},
    {7, 5, "El está muerto, y sin opresor hay libertad... La libertad y democracia"_cp437},
    {8, 10, "manda ahora... Pero necesitamos de alguien que nos gobierne!"},
    {9, 28, "(es lo que todos piden)"},
    {10, 8, "La gente necesita a alguien con grandes valores, honor y respeto"},
    {11, 22, "por la vida... Y ese alguien sos vos!"},
};

Picture pagePicture(const std::vector<PageLine>& page) {
  Picture p;
  for (const PageLine& line : page) p.place(line.row, line.column, line.text, 10);
  return p;
}

// What the last hit left: the status lines, a few stars and the enemy redrawn in red.
void drawLastPlayScreen(console::Console& con, Picture& picture) {
  con.clearScreen();
  con.setCursor(1, 70);
  con.setColor(10);
  con.printText("Nvl:");
  con.setCursor(1, 76);
  con.printNumber(16);
  con.setColor(15);
  con.setCursor(12, 38);  // a star under the banner
  con.printText(".");
  con.setCursor(17, 5);
  con.printText(".");
  con.setColor(4);
  con.setCursor(1, 45);
  con.printText("X");
  picture.place(1, 70, "Nvl:", 10)
      .place(1, 77, "16", 10)
      .place(17, 5, ".", 15)
      .place(1, 45, "X", 4);
}

class VictoryStory : public ::testing::Test {
 protected:
  void SetUp() override {
    drawLastPlayScreen(sim.con, lastPlay);
    // As every game that gets this far: the background mode of level 3 and the tempo of the
    // final-ship tune.
    sim.con.playMusic("MB T125");
    sim.host.setReactor([this](host::SimHost& host, const console::Screen& screen) {
      if (snapshots.empty() || !(snapshots.back().screen.version() == screen.version())) {
        snapshots.push_back({host.now(), screen});
      }
    });
    start = sim.host.now();
    runVictory(sim.game);
  }

  // The last picture shown before the screen changed away from one whose `row` held `text`.
  const Snapshot* lastWith(int row, int column, std::string_view text) const {
    const Snapshot* found = nullptr;
    for (const Snapshot& s : snapshots) {
      if (testing::textAt(s.screen, row, column, static_cast<int>(text.size())) == text) {
        found = &s;
      }
    }
    return found;
  }
  const Snapshot* firstWith(int row, int column, std::string_view text) const {
    for (const Snapshot& s : snapshots) {
      if (testing::textAt(s.screen, row, column, static_cast<int>(text.size())) == text) {
        return &s;
      }
    }
    return nullptr;
  }

  SimGame sim;
  Picture lastPlay;
  std::vector<Snapshot> snapshots;
  console::Nanos start = 0;
};

TEST_F(VictoryStory, BannerStandsOverTheLastPlayScreen) {
  ASSERT_FALSE(snapshots.empty());
  Picture banner = lastPlay;
  banner.place(12, 36, "!GANASTE!", 4);
  EXPECT_TRUE(testing::looksLike(snapshots.front().screen, banner));
}

TEST_F(VictoryStory, BothStoryPagesInFull) {
  const Snapshot* first = lastWith(10, 14, kFirstPage.back().text);
  const Snapshot* second = lastWith(11, 22, kSecondPage.back().text);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(testing::looksLike(first->screen, pagePicture(kFirstPage)));
  EXPECT_TRUE(testing::looksLike(second->screen, pagePicture(kSecondPage)));
}

// Three seconds and a bell after each line (a pause of 55 ticks), five seconds (91 ticks)
// after the last of a page; the first page ends without a bell, the second with one, and one
// more sounds between the two clears before the credits.
TEST_F(VictoryStory, LinesComeUpOneByOneAfterTheirPausesAndBells) {
  std::vector<console::Nanos> shownAt;
  for (const auto* page : {&kFirstPage, &kSecondPage}) {
    for (const PageLine& line : *page) {
      const Snapshot* s = firstWith(line.row, line.column, line.text);
      ASSERT_NE(s, nullptr) << line.text;
      shownAt.push_back(s->at);
    }
  }
  const std::int64_t firstTick = console::pauseTickAt(shownAt.front());
  EXPECT_EQ(shownAt.front(), console::pauseTickStart(firstTick));  // after the banner's pause
  std::int64_t tick = firstTick;
  for (std::size_t i = 1; i < shownAt.size(); ++i) {
    tick += i == kFirstPage.size() ? 91 : 55;
    EXPECT_EQ(shownAt[i], console::pauseTickStart(tick)) << "line " << i;
  }
  EXPECT_EQ(sim.sound.bellCount, 7 + 9 + 1);
}

TEST_F(VictoryStory, CreditsFillRowsOneToTwentyThree) {
  const Snapshot* credits = lastWith(1, 1, "DOZUZA KRV");
  ASSERT_NE(credits, nullptr);
  Picture p;
  p.place(1, 1, "DOZUZA KRV", 4)
      .place(3, 1, "Director del programa: Tolvanor", 15)
      .place(5, 1, "Director artistico: Tolvanor", 15)
      .place(7, 1, "Diseño del sistema: Tolvanor"_cp437, 15)
      .place(9, 1, "Creador del universo: Tolvanor", 15)
      .place(11, 1, "Idea Original: Tolvanor", 15)
      .place(13, 1, "Director de la iglesia catolica: Tolvanor", 15)
      .place(15, 1, "Maquillador: Tolvanor", 15)
      .place(17, 1, "Musica y sonido: Tolvanor", 15)
      .place(19, 1, "Todo: Tolvanor", 15)
      .place(21, 1, "www.example.com/dozuza-krv - Tolvanor", 15)
      .place(23, 1, "Gracias por jugar mi Juego!... Tolvanor", 15);
  EXPECT_TRUE(testing::looksLike(credits->screen, p));
  EXPECT_EQ(credits->screen.row(), 24);
  EXPECT_EQ(credits->screen.column(), 1);
}

TEST_F(VictoryStory, EndsWithTheGreeting) {
  Picture greeting;
  greeting.place(12, 31, "Gracias por jugar!", 4);
  EXPECT_TRUE(testing::looksLike(sim.con.screen(), greeting));
  const Snapshot* shown = firstWith(12, 31, "Gracias por jugar!");
  ASSERT_NE(shown, nullptr);
  // Five seconds of greeting: 91 ticks from the tick the pause began in.
  EXPECT_EQ(sim.host.now(), console::pauseTickStart(console::pauseTickAt(shown->at) + 91));
  EXPECT_EQ(sim.con.musicState().tempo, 200);
  EXPECT_EQ(sim.con.musicState().mode, console::MusicMode::background);
}

}  // namespace
}  // namespace krv::game
