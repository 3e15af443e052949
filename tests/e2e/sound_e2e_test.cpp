// The real binary heard through a real sound server: a private PulseAudio daemon with a null
// sink whose monitor is recorded, so the tests hear what a player would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/heard_whole.h"
#include "support/harness/pulse_server.h"
#include "support/harness/scripted_game.h"
#include "support/harness/sound_match.h"
#include "support/harness/tmux.h"

namespace krv::e2e {
namespace {

const std::string kKrv = KRV_BINARY;
// What libpulse keeps until the process ends is not ours to free; the sanitizer is told so.
const std::string kLeakOptions =
    "LSAN_OPTIONS=print_suppressions=0:suppressions=" KRV_SOURCE_DIR "/tests/e2e/lsan.supp";
constexpr double kRate = 48000.0;
constexpr double kSamplesPerTick = 2048.0 * kRate / 1193182.0;
constexpr double kPauseTick = 65536.0 / 1193182.0;
// Below this a sample is silence or the faint tail of a fade.
constexpr int kAudible = 256;
// Silence this long splits two sounds: the shortest gap the game makes is one tick, 82
// samples, of which the fade takes 32.
constexpr std::size_t kSplitSamples = 24;

// The pane's command: the game runs in the session's directory with standard error to "err";
// the shell records its status and keeps the pane open.
std::string gameCommand(const std::filesystem::path& dir, const std::string& arguments,
                        const std::string& environment) {
  return "cd " + shellQuote(dir.string()) + " && " + environment + " " + shellQuote(kLeakOptions) +
         " " + shellQuote(kKrv) + " " + arguments + " 2> err; echo $? > status; exec sleep 600";
}

// One sound in a recording: from its first audible sample to its last.
struct Sound {
  std::size_t start = 0;
  std::size_t end = 0;  // one past the last audible sample
  double frequency = 0;
  [[nodiscard]] double ticks() const { return static_cast<double>(end - start) / kSamplesPerTick; }
};

// Splits `samples` at every silence of kSplitSamples or more; the pitch of each sound comes
// from its rising zero crossings.
std::vector<Sound> soundsIn(const std::vector<std::int16_t>& samples) {
  std::vector<Sound> sounds;
  std::optional<Sound> open;
  std::size_t quiet = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) >= kAudible) {
      if (!open) open = Sound{i, i + 1, 0};
      open->end = i + 1;
      quiet = 0;
    } else if (open && ++quiet >= kSplitSamples) {
      sounds.push_back(*open);
      open.reset();
    }
  }
  if (open) sounds.push_back(*open);
  for (Sound& s : sounds) {
    std::optional<std::size_t> first;
    std::size_t last = 0;
    int crossings = 0;
    for (std::size_t i = s.start + 1; i < s.end; ++i) {
      if (samples[i - 1] < 0 && samples[i] >= 0) {
        if (!first) first = i;
        last = i;
        ++crossings;
      }
    }
    if (first && crossings > 1) {
      s.frequency = (crossings - 1) * kRate / static_cast<double>(last - *first);
    }
  }
  return sounds;
}

// The tone a timer divider gives for a requested frequency.
double dividerFrequency(int frequency) {
  return 1193182.0 / std::floor(1193180.0 / frequency);
}

std::vector<std::int16_t> wavSamples(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples;
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
  }
  return samples;
}

struct Note {
  int frequency;  // as asked for; it sounds at the divider's frequency
  int ticks;
  int gapTicks;  // the silence after it, up to the next note
};

// The first menu after start-up: five quarter notes D in octave 4 at tempo 120 (175 units,
// 262 ticks, then a gap of 37), one pause apart.
constexpr int kMenuD = 1175;
constexpr int kMenuDTicks = 262;
// The menu's tune, "MfT250L4O5FL8EDEL4EL8DCDEL32AL2G": at tempo 250 a quarter is 96 units,
// sounding 84 (126 ticks) with a gap of 12 (18 ticks); an eighth sounds 63 ticks with a gap of
// 9; a thirty-second 15 with a gap of 1; the closing half note 252.
const std::vector<Note> kMenuTune = {
    {2794, 126, 18}, {2637, 63, 9}, {2350, 63, 9}, {2637, 63, 9}, {2637, 126, 18}, {2350, 63, 9},
    {2093, 63, 9},   {2350, 63, 9}, {2637, 63, 9}, {3520, 15, 1}, {3136, 252, 0},
};

// Checks the first menu's five D notes and its tune in `sounds`; `what` names the source.
void expectFirstMenu(const std::vector<Sound>& sounds, const std::string& what) {
  std::string found;
  for (const Sound& s : sounds) {
    found += std::to_string(static_cast<double>(s.start) / kRate) +
             " s: " + std::to_string(s.ticks()) + " ticks at " + std::to_string(s.frequency) +
             " Hz\n";
  }
  ASSERT_EQ(sounds.size(), 5 + kMenuTune.size()) << what << ":\n" << found;
  for (std::size_t i = 0; i < 5; ++i) {
    const Sound& s = sounds[i];
    EXPECT_NEAR(s.frequency, dividerFrequency(kMenuD), 0.005 * dividerFrequency(kMenuD))
        << what << ", D " << i;
    EXPECT_NEAR(s.ticks(), kMenuDTicks, 1.0) << what << ", D " << i;
    if (i > 0) {
      // A one-second pause lasts 17 to 18 clock ticks; the note queued after it starts on the
      // next sound tick.
      const double apart = static_cast<double>(s.start - sounds[i - 1].start) / kRate;
      EXPECT_GT(apart, 17 * kPauseTick - 0.005) << what << ", D " << i;
      EXPECT_LT(apart, 18 * kPauseTick + 0.01) << what << ", D " << i;
    }
  }
  for (std::size_t i = 0; i < kMenuTune.size(); ++i) {
    const Note& note = kMenuTune[i];
    const Sound& s = sounds[5 + i];
    const double expected = dividerFrequency(note.frequency);
    EXPECT_NEAR(s.frequency, expected, 0.005 * expected) << what << ", tune note " << i;
    EXPECT_NEAR(s.ticks(), note.ticks, 1.0) << what << ", tune note " << i;
    if (i + 1 < kMenuTune.size()) {
      const double gap = static_cast<double>(sounds[6 + i].start - s.end) / kSamplesPerTick;
      EXPECT_NEAR(gap, note.gapTicks, 1.0) << what << ", gap after tune note " << i;
    }
  }
}

Pane waitForMenu(const TmuxSession& session) {
  return session.waitForText(23, 32, "ZEM SOFTWARE 2006", 30s);
}

// The game's own record (--wav) and the server's recording hold the same notes, lengths,
// gaps and spacing, and the record starts with the first screen.
TEST(SoundThroughAServer, TheFirstMenuIsHeardAsItIsRecorded) {
  PulseServer server;
  PulseServer::Recording recording(server, server.dir() / "heard.raw");
  auto session = std::make_unique<TmuxSession>([&](const std::filesystem::path& dir) {
    return gameCommand(dir, "--wav menu.wav", server.shellEnvironment());
  });
  // The maker line comes after six pauses; the tune then lasts under two seconds.
  ASSERT_EQ(waitForMenu(*session).text(23, 32, 17), "ZEM SOFTWARE 2006");
  std::this_thread::sleep_for(2500ms);
  const std::vector<std::int16_t> heard = recording.stop();
  session->sendKeys({"s"});
  EXPECT_EQ(session->waitForFile("status", 15s), "0");
  const std::string err = session->readFile("err");
  EXPECT_EQ(err, "") << "no sound lost, no device missing";

  const std::vector<Sound> heardSounds = soundsIn(heard);
  expectFirstMenu(heardSounds, "heard");
  const std::vector<Sound> recorded = soundsIn(wavSamples(session->dir() / "menu.wav"));
  expectFirstMenu(recorded, "--wav");
  if (heardSounds.size() != recorded.size() || recorded.empty()) return;

  // The record covers the run from its first screen: the star field and one pause come
  // before the first note.
  const double firstNote = static_cast<double>(recorded.front().start) / kRate;
  EXPECT_GT(firstNote, 17 * kPauseTick - 0.01);
  EXPECT_LT(firstNote, 18 * kPauseTick + 0.15);
  // Both run on the one sound clock: every note begins at the same distance from the first,
  // within a tick (a note starts on the tick after it was queued) and the server's jitter.
  for (std::size_t i = 1; i < recorded.size(); ++i) {
    const double inRecord = static_cast<double>(recorded[i].start - recorded[0].start) / kRate;
    const double inHearing =
        static_cast<double>(heardSounds[i].start - heardSounds[0].start) / kRate;
    EXPECT_NEAR(inHearing, inRecord, 0.005) << "note " << i;
  }
}

bool playShown(const Pane& p) {
  return p.text(1, 70, 4) == "Nvl:" && p.find(23, "W").has_value();
}

// The server ends while the intro tune plays: the game goes on silent on its own clock, as
// long as the tune takes, says once on its way out that the sound was lost, and leaves with 0.
TEST(SoundThroughAServer, LosingTheServerMidTuneKeepsTheGameAndItsTiming) {
  auto server = std::make_unique<PulseServer>();
  auto recording = std::make_unique<PulseServer::Recording>(*server, server->dir() / "heard.raw");
  const auto launched = Clock::now();
  auto session = std::make_unique<TmuxSession>([&](const std::filesystem::path& dir) {
    return gameCommand(dir, "--wav run.wav", server->shellEnvironment());
  });
  ASSERT_EQ(waitForMenu(*session).text(23, 32, 17), "ZEM SOFTWARE 2006");
  std::this_thread::sleep_for(2500ms);
  session->sendKeys({"j"});
  ASSERT_EQ(session->waitForText(12, 30, "Saltar intro? (S/N)").text(12, 30, 19),
            "Saltar intro? (S/N)");
  session->sendKeys({"n"});
  ASSERT_TRUE(session->waitForText(21, 33, "!Mucha Suerte!").contains("!Mucha Suerte!"));
  std::this_thread::sleep_for(3s);
  server->end();
  recording.reset();

  // The intro ends as its last note begins, on the game's own clock now.
  const Pane play = session->waitFor(playShown, 180s);
  ASSERT_TRUE(playShown(play)) << play.picture();
  session->sendKeys({"Escape"});
  waitForMenu(*session);
  std::this_thread::sleep_for(2500ms);
  session->sendKeys({"s"});
  EXPECT_EQ(session->waitForFile("status", 15s), "0");
  const double ran = std::chrono::duration<double>(Clock::now() - launched).count();

  const std::string err = session->readFile("err");
  const std::string lost = "the sound was lost";
  const std::size_t at = err.find(lost);
  EXPECT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find(lost, at + 1), std::string::npos) << "said more than once:\n" << err;
  // Sound time went on at its pace: the record, kept on that clock, is as long as the run
  // (less its start and the polling around its end).
  const double recorded =
      static_cast<double>(wavSamples(session->dir() / "run.wav").size()) / kRate;
  EXPECT_GT(recorded, ran - 1.0);
  EXPECT_LT(recorded, ran + 0.1);
}

// The server stops answering mid-game (SIGSTOP): the game goes on through its screens and
// their sounds, on its own clock, and leaves when asked.
TEST(SoundThroughAServer, AServerStoppedMidGameHoldsNothing) {
  PulseServer server;
  auto session = std::make_unique<TmuxSession>([&](const std::filesystem::path& dir) {
    return gameCommand(dir, "", server.shellEnvironment());
  });
  ASSERT_EQ(waitForMenu(*session).text(23, 32, 17), "ZEM SOFTWARE 2006");
  std::this_thread::sleep_for(2500ms);
  ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
  session->sendKeys({"j"});
  const bool asked = session->waitForText(12, 30, "Saltar intro? (S/N)").contains("Saltar intro");
  if (asked) session->sendKeys({"s"});
  const bool played = asked && playShownIn(session->waitFor(playShownIn, 30s));
  if (played) session->sendKeys({"Escape"});
  const bool menu = played && waitForMenu(*session).contains("ZEM SOFTWARE 2006");
  if (menu) session->sendKeys({"s"});
  const auto status = session->waitForFile("status", 20s);
  kill(server.pid(), SIGCONT);
  EXPECT_TRUE(asked);
  EXPECT_TRUE(played);
  EXPECT_TRUE(menu) << session->capture().picture();
  EXPECT_EQ(status, "0");
}

// No server at start: the game runs silent from the outset, as with no device, and says so.
TEST(SoundThroughAServer, NoServerAtStartPlaysSilent) {
  auto session = std::make_unique<TmuxSession>([&](const std::filesystem::path& dir) {
    return gameCommand(dir, "",
                       "env PULSE_SERVER=unix:" + shellQuote((dir / "nobody").string()) +
                           " SDL_AUDIODRIVER=pulseaudio");
  });
  ASSERT_EQ(waitForMenu(*session).text(23, 32, 17), "ZEM SOFTWARE 2006");
  std::this_thread::sleep_for(2500ms);
  session->sendKeys({"s"});
  EXPECT_EQ(session->waitForFile("status", 15s), "0");
  const std::string err = session->readFile("err");
  EXPECT_NE(err.find("krv: no sound ("), std::string::npos) << err;
  EXPECT_EQ(err.find("lost"), std::string::npos) << err;
}

// A sound server that takes the connection and never answers (hung, or stopped with SIGSTOP):
// a unix socket that listens and never accepts. The kernel completes the connection, and the
// client waits for a greeting that never comes.
class SilentServer {
 public:
  explicit SilentServer(const std::filesystem::path& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 16) != 0) {
      throw std::runtime_error("cannot listen on " + path.string());
    }
  }
  ~SilentServer() {
    close(fd_);
    std::filesystem::remove(path_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// The game in the pane (the shell's child).
pid_t gamePid(const TmuxSession& session) {
  const int shell = session.panePid();
  for (int i = 0; i < 200; ++i) {
    std::ifstream in("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) +
                     "/children");
    pid_t child = 0;
    if (in >> child && child > 0) return child;
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

struct EndingCase {
  const char* name;
  bool atFirstScreen;  // the signal comes as soon as anything shows, else at the menu
  std::string status;
};

// With a server that never answers the first menu comes as it always does (its maker line after
// six pauses), an ending signal at any moment acts at once, the terminal is given back, and the
// game says afterwards why it was silent.
TEST(SoundThroughAServer, AServerThatNeverAnswersHoldsNothing) {
  const EndingCase cases[] = {{"SIGTERM at the first screen", true, "143"},
                              {"Ctrl-C at the menu", false, "130"}};
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path socketPath =
        std::filesystem::temp_directory_path() / ("krv-silent-" + std::to_string(getpid()));
    SilentServer silent(socketPath);
    const auto launched = Clock::now();
    auto session = std::make_unique<TmuxSession>([&](const std::filesystem::path& dir) {
      return gameCommand(dir, "",
                         "env PULSE_SERVER=unix:" + shellQuote(socketPath.string()) +
                             " SDL_AUDIODRIVER=pulseaudio");
    });
    if (c.atFirstScreen) {
      const Pane first = session->waitFor([](const Pane& p) { return p.contains("."); }, 10s);
      ASSERT_TRUE(first.contains(".")) << first.picture();
      const pid_t game = gamePid(*session);
      ASSERT_GT(game, 0);
      const auto sent = Clock::now();
      kill(game, SIGTERM);
      EXPECT_EQ(session->waitForFile("status", 5s), c.status);
      EXPECT_LT(Clock::now() - sent, 1s);
    } else {
      ASSERT_EQ(waitForMenu(*session).text(23, 32, 17), "ZEM SOFTWARE 2006");
      // Six one-second pauses and the drawing: the same as with a server that answers.
      EXPECT_LT(Clock::now() - launched, 8s);
      const auto sent = Clock::now();
      session->sendKeys({"C-c"});
      EXPECT_EQ(session->waitForFile("status", 5s), c.status);
      EXPECT_LT(Clock::now() - sent, 1s);
      EXPECT_NE(session->readFile("err").find(
                    "krv: no sound (the sound device did not answer within 1 s)"),
                std::string::npos)
          << session->readFile("err");
    }
    EXPECT_EQ(session->format("#{alternate_on}"), "0") << "the terminal is given back";
  }
}

// A whole scripted game with sound on and --wav; every sound of the record must be in what
// the sink played, sample for sample (one stream at 48000 Hz: the server neither resamples
// nor scales it).
TEST(SoundThroughAServer, EverySoundOfAWholeGameIsHeardWhole) {
  PulseServer server;
  PulseServer::Busy busy(server);
  PulseServer::Recording recording(server, server.dir() / "heard.raw");
  auto session = std::make_unique<TmuxSession>([&](const std::filesystem::path& dir) {
    return gameCommand(dir, "--wav game.wav", server.shellEnvironment());
  });
  const console::Result<void> played = playScriptedGame(*session);
  std::this_thread::sleep_for(300ms);  // the monitor hands over what it still holds
  const std::vector<std::int16_t> heard = recording.stop();
  // What was played up to there is compared all the same.
  EXPECT_TRUE(played) << "the scripted game stopped waiting for " << played.why() << ":\n"
                      << session->capture().picture();
  EXPECT_EQ(session->waitForFile("status", 1s), "0");
  EXPECT_EQ(session->readFile("err"), "") << "no sound lost, no device missing";

  const HeardWhole compared =
      compareWithRecord(session->dir() / "game.wav", server.dir() / "heard.raw", heard, "terminal");
  ASSERT_TRUE(compared.recordRead);
  // The menus' notes, the shots' bells, the explosions and the tunes: dozens of sounds (an
  // explosion's tones and a tune's legato notes are one sound each).
  EXPECT_GT(compared.sounds, 40U);
  // A sound heard over the one before it, or before it, counts as missing.
  EXPECT_EQ(compared.damaged, 0) << compared.damaged << " of " << compared.sounds
                                 << " sounds not heard whole:\n"
                                 << compared.report;
}

}  // namespace
}  // namespace krv::e2e
