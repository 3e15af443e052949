// The window's display going away under the game: the X server killed, the game's
// connection to it cut by another client (as xkill does), or its window destroyed by one. The game
// ends with a line of its own and status 129, as for a terminal that hung up, and what it recorded
// is whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/harness/background.h"
#include "support/harness/tmux.h"
#include "support/harness/x_server.h"

namespace krv::e2e {
namespace {

constexpr const char* kTitle = "Dozuza KRV";

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t littleEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

enum class Loss { serverKilled, connectionKilled, windowDestroyed };

class WindowGone : public ::testing::TestWithParam<Loss> {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool"}) {
      if (run({"sh", "-c", std::string("command -v ") + tool}).status != 0) {
        FAIL() << tool << " is not installed (scripts/install-deps installs it)";
      }
    }
    dir_ = std::filesystem::temp_directory_path() / ("krv_window_gone_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    xvfb_ = std::make_unique<XServer>(dir_.string());
    ASSERT_TRUE(xvfb_->started()) << "Xvfb did not start";
  }

  void TearDown() override {
    krv_.reset();
    xvfb_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // xdotool's answer about the game's window on the test's display.
  RunResult xdotool(std::vector<std::string> args) const {
    std::vector<std::string> argv = {"env", "DISPLAY=" + xvfb_->display(), "xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
  }

  std::filesystem::path dir_;
  std::unique_ptr<XServer> xvfb_;
  std::unique_ptr<Background> krv_;
};

TEST_P(WindowGone, EndsWithItsOwnLineStatus129AndTheRecordingWhole) {
  const std::filesystem::path wav = dir_ / "game.wav";
  krv_ = std::make_unique<Background>(
      std::vector<std::string>{KRV_BINARY, "--window", "--mute", "--wav", wav.string()},
      (dir_ / "krv.err").string(),
      std::vector<std::string>{"DISPLAY=" + xvfb_->display(), "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_TRUE(krv_->started());
  bool shown = false;
  for (const auto end = Clock::now() + 20s; !shown && Clock::now() < end;) {
    shown = xdotool({"search", "--name", kTitle}).status == 0;
    if (!shown) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(shown) << "the window never showed";
  // Some of the menu's music recorded.
  std::this_thread::sleep_for(1500ms);

  if (GetParam() == Loss::serverKilled) {
    ASSERT_EQ(kill(xvfb_->pid(), SIGKILL), 0);
  } else {
    const char* action = GetParam() == Loss::connectionKilled ? "windowkill" : "windowclose";
    ASSERT_EQ(xdotool({"search", "--name", kTitle, action}).status, 0);
  }
  EXPECT_EQ(krv_->waitForExit(5s), std::optional<int>(129));
  const std::string err = readAll(dir_ / "krv.err");
  EXPECT_NE(err.find("krv: the display went away\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("X connection"), std::string::npos) << err;
  EXPECT_EQ(err.find("X Error"), std::string::npos) << err;

  // A WAV whose header counts every byte that follows it.
  const std::string bytes = readAll(wav);
  ASSERT_GE(bytes.size(), 44U);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(littleEndian32(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(littleEndian32(bytes, 40), bytes.size() - 44);
  EXPECT_GT(bytes.size(), 44U + 48000U) << "a second of the menu's sound";
}

std::string lossName(const ::testing::TestParamInfo<Loss>& info) {
  constexpr const char* kNames[] = {"serverKilled", "connectionKilled", "windowDestroyed"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowGone,
                         ::testing::Values(Loss::serverKilled, Loss::connectionKilled,
                                           Loss::windowDestroyed),
                         lossName);

}  // namespace
}  // namespace krv::e2e
