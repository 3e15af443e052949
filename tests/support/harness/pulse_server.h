#pragma once

// A private PulseAudio daemon with one null sink, for the tests and the benchmark that hear
// the real binary through a real sound server: started here, on a unix socket in a folder of
// its own, never system-wide, and ended by its process id. What reaches the sink is read back
// from the sink's monitor with parec.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/harness/tmux.h"

namespace krv::e2e {

namespace detail {

// Starts `argv` with `environment` added, its output to `outPath`; the child's pid.
inline pid_t spawnWith(const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment, const std::string& outPath) {
  // The added variables first: a lookup takes the first of a name.
  std::vector<std::string> envStrings = environment;
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  std::vector<char*> env;
  for (std::string& e : envStrings) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
  }
  return pid;
}

// Ends `pid` with SIGTERM, then SIGKILL if it lingers, and reaps it.
inline void endProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace detail

class PulseServer {
 public:
  static constexpr int kRate = 48000;
  static constexpr const char* kSink = "krv_null";

  PulseServer() {
    std::string dirTemplate =
        (std::filesystem::temp_directory_path() / "krv-pulse-XXXXXX").string();
    if (mkdtemp(dirTemplate.data()) == nullptr) {
      throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    dir_ = dirTemplate;
    socket_ = (dir_ / "native").string();
    std::filesystem::create_directories(dir_ / "runtime");
    pid_ =
        detail::spawnWith({"pulseaudio", "-n", "--daemonize=no", "--system=false",
                           "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                           "--realtime=false", "--high-priority=false", "--log-target=stderr",
                           "--load=module-null-sink sink_name=" + std::string(kSink) +
                               " rate=48000 channels=1 channel_map=mono",
                           "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
                          ownEnvironment(), (dir_ / "daemon.log").string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!answers()) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("pulseaudio ended at start: " + log());
      }
      if (std::chrono::steady_clock::now() > deadline) {
        end();
        throw std::runtime_error("pulseaudio did not answer: " + log());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~PulseServer() {
    end();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // The variables that send a client to this server, as "NAME=value" words.
  [[nodiscard]] std::vector<std::string> clientEnvironment() const {
    return {"PULSE_SERVER=unix:" + socket_, "SDL_AUDIODRIVER=pulseaudio"};
  }
  // The same, for a shell command line.
  [[nodiscard]] std::string shellEnvironment() const {
    std::string words = "env";
    for (const std::string& e : clientEnvironment()) words += " " + shellQuote(e);
    return words;
  }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
  // Ends the daemon now, as when the sound server goes away under a client.
  void end() {
    detail::endProcess(pid_);
    pid_ = -1;
  }
  // Whether the server answers a client.
  [[nodiscard]] bool answers() const {
    return run({"env", "PULSE_SERVER=unix:" + socket_, "pactl", "info"}).status == 0;
  }

  // A stream of zeros into the sink until destroyed. An idle null sink renders in long
  // irregular steps, and its monitor with them; kept busy, it renders as a sound card plays,
  // so what its monitor records is what a listener would hear, placed as they would hear it.
  class Busy {
   public:
    explicit Busy(const PulseServer& server) {
      pid_ = detail::spawnWith(
          {"pacat", "--playback", "--device=" + std::string(kSink), "--rate=48000", "--channels=1",
           "--format=s16le", "--raw", "--latency-msec=20", "/dev/zero"},
          server.clientEnvironment(), (server.dir() / "busy.log").string());
    }
    ~Busy() { detail::endProcess(pid_); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    pid_t pid_ = -1;
  };

  // Records the sink's monitor, mono 16-bit at 48000 Hz, into a file until stop().
  class Recording {
   public:
    // Returns once the recording flows. An idle null sink answers a new stream only when its
    // long idle period ends, up to two seconds later; the recording's low latency keeps it
    // answering at once from then on, as a sound card would, for the client heard next.
    Recording(const PulseServer& server, std::filesystem::path path) : path_(std::move(path)) {
      pid_ = detail::spawnWith(
          {"parec", "--device=" + std::string(kSink) + ".monitor", "--rate=48000", "--channels=1",
           "--format=s16le", "--raw", "--latency-msec=20", path_.string()},
          server.clientEnvironment(), path_.string() + ".log");
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      std::uintmax_t seen = 0;
      for (int growing = 0; growing < 3 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path_, error);
        growing = !error && size > seen ? growing + 1 : 0;
        if (!error) seen = size;
      }
    }
    ~Recording() { stop(); }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Ends the recording and returns its samples, from when it began to flow.
    std::vector<std::int16_t> stop() {
      detail::endProcess(pid_);
      pid_ = -1;
      std::ifstream in(path_, std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      std::vector<std::int16_t> samples(bytes.size() / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                               (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
      }
      return samples;
    }

   private:
    std::filesystem::path path_;
    pid_t pid_ = -1;
  };

 private:
  [[nodiscard]] std::vector<std::string> ownEnvironment() const {
    const std::string dir = dir_.string();
    return {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "XDG_CONFIG_HOME=" + dir + "/config",
            "PULSE_RUNTIME_PATH=" + dir + "/runtime", "PULSE_STATE_PATH=" + dir + "/state"};
  }
  [[nodiscard]] std::string log() const {
    std::ifstream in(dir_ / "daemon.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::filesystem::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace krv::e2e
