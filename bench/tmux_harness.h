#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace krv::bench {

// One tmux server on a socket of its own, so the benchmark neither sees nor disturbs the
// user's sessions, with no configuration file read.
class TmuxServer {
 public:
  TmuxServer();
  ~TmuxServer();
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  [[nodiscard]] const std::string& socket() const { return socket_; }
  // Runs one tmux command to its end; throws when it fails.
  void run(const std::vector<std::string>& args) const;
  [[nodiscard]] std::vector<std::string> baseArgs() const;

 private:
  std::string socket_;
};

// What a program wrote to its terminal, as tmux's pipe-pane appends it to a file: the bytes
// and the moment each piece arrived (inotify wakes the watcher as soon as the file grows).
class OutputLog {
 public:
  struct Chunk {
    std::int64_t at = 0;  // monotonic nanoseconds
    std::size_t end = 0;  // bytes written up to and including this piece
  };

  explicit OutputLog(std::string path);
  ~OutputLog();
  OutputLog(const OutputLog&) = delete;
  OutputLog& operator=(const OutputLog&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] std::vector<Chunk> chunks() const;
  [[nodiscard]] std::string bytes() const;

 private:
  void watch();

  std::string path_;
  int inotify_ = -1;
  int stopPipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::string bytes_;
  std::vector<Chunk> chunks_;
  std::thread watcher_;
};

// A tmux control-mode client: commands go to the server through one pipe, without starting
// a tmux process per command, so a key press reaches the program within microseconds.
class ControlClient {
 public:
  ControlClient(const TmuxServer& server, const std::string& session);
  ~ControlClient();
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  // Sends `line` and waits for its reply. `sentAt` receives the moment it was written.
  std::vector<std::string> command(const std::string& line, std::int64_t* sentAt = nullptr);

 private:
  void read();

  pid_t pid_ = -1;
  int toTmux_ = -1;
  int fromTmux_ = -1;
  std::mutex mutex_;
  std::condition_variable replied_;
  std::deque<std::vector<std::string>> replies_;
  bool closed_ = false;
  std::thread reader_;
};

// A program started in an 80x25 pane with its output logged. The pane runs the benchmark's
// own launcher, which holds the program until go(): the log is in place before the program
// writes its first byte, and the launcher stamps the moment it hands over to the program.
class Pane {
 public:
  Pane(const TmuxServer& server, const std::string& name, const std::vector<std::string>& argv,
       const std::string& launcher, const std::string& workDir);
  ~Pane();
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  // Lets the program start; returns the launcher's stamp taken just before exec.
  std::int64_t go();
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool alive() const;
  [[nodiscard]] OutputLog& output() { return *output_; }
  // The 25 lines the pane shows now.
  std::vector<std::string> screen();
  // The same with the SGR sequences of their colours (capture-pane -e).
  std::vector<std::string> screenWithColours();
  [[nodiscard]] bool shows(const std::string& text);
  // Presses a key (a tmux key name such as "i" or "Escape"); returns when it was sent.
  std::int64_t press(const std::string& key);
  // Polls the screen until `done` holds or `timeoutNanos` pass; the moment it first held,
  // or -1.
  std::int64_t waitFor(const std::function<bool(const std::vector<std::string>&)>& done,
                       std::int64_t timeoutNanos, std::int64_t pollNanos = 200'000);
  std::int64_t waitForText(const std::string& text, std::int64_t timeoutNanos,
                           std::int64_t pollNanos = 200'000);

 private:
  const TmuxServer& server_;
  std::string name_;
  std::string fifo_;
  std::string stamp_;
  std::unique_ptr<OutputLog> output_;
  std::unique_ptr<ControlClient> control_;
  pid_t pid_ = -1;
};

// The launcher's side: waits on `fifo`, writes the monotonic time to `stampPath`, then
// becomes `argv`. Returns only when exec fails.
int runLauncher(const std::string& fifo, const std::string& stampPath, char** argv);

bool screenHas(const std::vector<std::string>& screen, const std::string& text);

}  // namespace krv::bench
