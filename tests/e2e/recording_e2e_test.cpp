// The real binary and its recording (--wav) when things go wrong around it: standard
// descriptors closed, a start that fails, a second game on the same file, a FIFO nobody
// reads, a file that stops growing; and --window with no display, or one that never answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/harness/tmux.h"

namespace krv::e2e {
namespace {

const std::string kKrv = KRV_BINARY;
const std::string kPictures = KRV_PICTURES;

std::string contentsOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// A WAV file whose header describes exactly the bytes that follow it; the problem if not.
std::string wavProblem(const std::string& b) {
  if (b.size() < 44) return "shorter than a header: " + std::to_string(b.size()) + " bytes";
  if (b.compare(0, 4, "RIFF") != 0 || b.compare(8, 8, "WAVEfmt ") != 0) return "not RIFF/WAVE";
  if (le32(b, 4) != b.size() - 8) return "RIFF size disagrees with the file";
  if (b.compare(36, 4, "data") != 0) return "no data chunk where it belongs";
  if (le32(b, 40) != b.size() - 44) return "data size disagrees with the file";
  return {};
}

// A temporary directory of the test's own.
class Scratch {
 public:
  Scratch() {
    std::string name = (std::filesystem::temp_directory_path() / "krv-rec-XXXXXX").string();
    if (mkdtemp(name.data()) != nullptr) dir_ = name;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
    return dir_ / name;
  }

 private:
  std::filesystem::path dir_;
};

// A start that fails for want of a terminal or a display leaves an earlier recording alone.
struct FailedStart {
  const char* name;
  std::vector<std::string> argv;  // the recording's path is appended
  const char* inErr;
};

void PrintTo(const FailedStart& c, std::ostream* os) {
  *os << c.name;
}

class RecordingOnAFailedStart : public testing::TestWithParam<FailedStart> {};

TEST_P(RecordingOnAFailedStart, LeavesTheFileAsItWas) {
  Scratch scratch;
  const auto path = scratch / "keep.wav";
  const std::string earlier = "RIFF an earlier recording, " + std::string(3000, 'x');
  std::ofstream(path, std::ios::binary) << earlier;
  std::vector<std::string> argv = GetParam().argv;
  argv.push_back(path.string());
  // stdin /dev/null and stdout a pipe: no terminal.
  const RunResult result = run(argv);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find(GetParam().inErr), std::string::npos) << result.err;
  EXPECT_EQ(contentsOf(path), earlier);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordingOnAFailedStart,
    testing::Values(FailedStart{"noTerminal", {kKrv, "--mute", "--wav"}, "not a terminal"},
                    FailedStart{
                        "noDisplay",
                        {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                         "ASAN_OPTIONS=detect_leaks=0", kKrv, "--window", "--mute", "--wav"},
                        "no display answers"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordingToAFifo, WithNoReaderIsRefusedAtOnce) {
  Scratch scratch;
  const auto fifo = scratch / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto start = Clock::now();
  const RunResult result = run({kKrv, "--mute", "--wav", fifo.string()});
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("FIFO that no program is reading"), std::string::npos) << result.err;
}

// The pane runs the game with `prefix` before it (shell settings, redirections after it in
// `suffix`), records its status and keeps the pane open.
std::unique_ptr<TmuxSession> startGame(const std::string& prefix, const std::string& arguments,
                                       const std::string& suffix = "",
                                       const std::string& program = kKrv) {
  return std::make_unique<TmuxSession>([&](const std::filesystem::path& dir) {
    return "cd " + shellQuote(dir.string()) + " && " + prefix + " sh -c " +
           shellQuote("echo $$ > pid; exec " + shellQuote(program) + " \"$@\"") + " krv " +
           arguments + " " + suffix + "; echo $? > status; exec sleep 600";
  });
}

int pidOf(const TmuxSession& session) {
  const auto pid = session.waitForFile("pid");
  return pid ? std::stoi(*pid) : -1;
}

TEST(RecordingWithStandardErrorClosed, KeepsEveryMessageOutOfTheFile) {
  // No device: the game says so on its way out, on a standard error it was started without.
  const auto session = startGame("SDL_AUDIODRIVER=dummy", "--wav rec.wav", "2>&-");
  ASSERT_EQ(session->waitForText(3, 35, "DOZUZA KRV", 30s).text(3, 35, 10), "DOZUZA KRV");
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(kill(pidOf(*session), SIGTERM), 0);
  EXPECT_EQ(session->waitForFile("status"), "143");
  const std::string wav = session->readFile("rec.wav");
  EXPECT_EQ(wavProblem(wav), "");
  EXPECT_EQ(wav.find("krv:"), std::string::npos);
  EXPECT_GT(wav.size(), 44U) << "the notes of the menu were recorded";
}

TEST(RecordingBySecondGame, IsRefusedAndTheFirstRecordingGoesOn) {
  const auto first = startGame("", "--mute --wav rec.wav", "2> err");
  ASSERT_EQ(first->waitForText(9, 36, "(J)ugar", 30s).text(9, 36, 7), "(J)ugar");
  const auto path = first->dir() / "rec.wav";
  const auto before = std::filesystem::file_size(path);
  ASSERT_GT(before, 44U);
  const RunResult second = run({kKrv, "--mute", "--wav", path.string()});
  EXPECT_EQ(second.status, 2);
  EXPECT_NE(second.err.find("another program is recording to it"), std::string::npos) << second.err;
  EXPECT_GE(std::filesystem::file_size(path), before);
  ASSERT_EQ(kill(pidOf(*first), SIGTERM), 0);
  EXPECT_EQ(first->waitForFile("status"), "143");
  EXPECT_EQ(wavProblem(first->readFile("rec.wav")), "");
}

// The game ended with status 1 and said that the recording stopped early, and why; what it
// wrote is a whole WAV file within the file size limit of `limitBytes`.
void expectStoppedByTheLimit(TmuxSession& session, std::size_t limitBytes) {
  EXPECT_EQ(session.waitForFile("status", 20s), "1");
  const std::string err = session.readFile("err");
  EXPECT_NE(err.find("the recording in rec.wav stopped after 0."), std::string::npos) << err;
  EXPECT_NE(err.find(std::strerror(EFBIG)), std::string::npos) << err;
  const std::string wav = session.readFile("rec.wav");
  EXPECT_EQ(wavProblem(wav), "");
  EXPECT_LE(wav.size(), limitBytes);
}

TEST(RecordingThatStopsGrowing, PlaysOnAndSaysWhereAndWhyAfterTheGame) {
  // A file size limit of 20 KB (40 blocks of 512 bytes), with its signal ignored, makes the
  // writes fail a fifth of a second into the sound.
  const auto session = startGame("trap '' XFSZ; ulimit -f 40;", "--mute --wav rec.wav", "2> err");
  ASSERT_EQ(session->waitForText(23, 32, "ZEM SOFTWARE 2006", 30s).text(23, 32, 17),
            "ZEM SOFTWARE 2006");
  session->sendKeys({"s"});
  expectStoppedByTheLimit(*session, 20480);
}

TEST(RecordingThatStopsGrowing, SaysSoWhenTheLastBellCannotRingOut) {
  // The bell rings as the game ends, and its 7200 samples (14400 bytes) only go in once the
  // game is over; the limit of 12 KB lies inside them, past what at most one sound tick
  // before or during the bell has already written.
  const auto session =
      startGame("trap '' XFSZ; ulimit -f 24;", "bell --mute --wav rec.wav", "2> err", kPictures);
  expectStoppedByTheLimit(*session, 12288);
}

TEST(WindowWithoutDisplay, EndsAtOnceWithStatus2) {
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{"-u", "DISPLAY"}, std::vector<std::string>{"DISPLAY=:97"},
        std::vector<std::string>{"-u", "DISPLAY", "SDL_VIDEODRIVER=dummy"}}) {
    std::vector<std::string> argv = {"env", "-u", "WAYLAND_DISPLAY"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    argv.insert(argv.end(), {kKrv, "--window", "--mute"});
    const auto start = Clock::now();
    const RunResult result = run(argv);
    EXPECT_LT(Clock::now() - start, 5s) << env.back();
    EXPECT_EQ(result.status, 2) << env.back();
    EXPECT_NE(result.err.find("cannot open a window: no display answers"), std::string::npos)
        << result.err;
  }
}

// An X display that takes connections and never says a word, as a stopped server does: the
// abstract socket X servers listen on, under a display number that nothing else holds.
class SilentDisplay {
 public:
  SilentDisplay() {
    for (int n = 300 + getpid() % 300; n < 1000 && fd_ < 0; ++n) {
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
      if (std::filesystem::exists(name) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
        continue;
      }
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 && listen(fd, 8) == 0) {
        fd_ = fd;
        number_ = n;
      } else {
        close(fd);
      }
    }
  }
  SilentDisplay(const SilentDisplay&) = delete;
  SilentDisplay& operator=(const SilentDisplay&) = delete;
  ~SilentDisplay() {
    if (fd_ >= 0) close(fd_);
  }
  [[nodiscard]] bool listening() const { return fd_ >= 0; }
  [[nodiscard]] std::string display() const { return ":" + std::to_string(number_); }

 private:
  int fd_ = -1;
  int number_ = 0;
};

TEST(WindowOnADisplayThatNeverAnswers, EndsWithStatus2AndLeavesTerminalAndRecording) {
  const SilentDisplay silent;
  ASSERT_TRUE(silent.listening());
  const std::string earlier = "RIFF an earlier recording, " + std::string(300, 'x');
  // The pane's shell notes the terminal's settings and the time on both sides of the game.
  const auto session =
      startGame("printf %s " + shellQuote(earlier) +
                    " > keep.wav; stty -g > before; t0=$(date +%s%N); env -u WAYLAND_DISPLAY -u "
                    "SDL_VIDEODRIVER DISPLAY=" +
                    silent.display() + " ASAN_OPTIONS=detect_leaks=0",
                "--window --mute --wav keep.wav",
                "2> err; s=$?; echo $(( ($(date +%s%N) - t0) / 1000000 )) > took; stty -g > after; "
                "(exit $s)");
  EXPECT_EQ(session->waitForFile("status", 20s), "2");
  const std::string err = session->readFile("err");
  EXPECT_NE(err.find("cannot open a window: the display " + silent.display() + " does not answer"),
            std::string::npos)
      << err;
  const auto took = session->waitForFile("took");
  ASSERT_TRUE(took);
  EXPECT_LT(std::stoi(*took), 3000) << "milliseconds from start to exit";
  EXPECT_EQ(session->readFile("after"), session->readFile("before"));
  EXPECT_EQ(session->format("#{alternate_on}"), "0");
  EXPECT_EQ(session->format("#{cursor_flag}"), "1");
  EXPECT_EQ(session->readFile("keep.wav"), earlier);
}

}  // namespace
}  // namespace krv::e2e
