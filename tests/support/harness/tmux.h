#pragma once

// Drives programs in a detached tmux server of their own and reads the pane back with its
// colours: for the tests of the real binary in a real terminal, and for the benchmark, which
// also stamps when a program starts and logs when each byte of its output arrives.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace krv::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct RunResult {
  int status = -1;  // the exit status, or 128 plus the signal that ended the program
  std::string out;
  std::string err;
};

// Runs `argv` without a shell, stdin from /dev/null, and collects what it writes.
RunResult run(const std::vector<std::string>& argv);

// A text for the shell, quoted so that it stays one word.
std::string shellQuote(std::string_view text);

// The monotonic clock in nanoseconds: the clock of the launcher's stamp and the output log.
[[nodiscard]] std::int64_t monotonicNanos();

// One cell of the pane as tmux holds it. Colours are terminal indices, -1 the default.
struct PaneCell {
  std::string glyph = " ";
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool blink = false;
};

// The PC palette number a terminal colour stands for (bold lifts 0 to 7 to the bright
// half, as on a terminal of 8 colours), or -1 for the terminal's default colour.
int pcColourOf(int terminalColour, bool bold);

// A picture of the pane's cells.
class Pane {
 public:
  Pane(int width, int height)
      : width_(width), height_(height), cells_(static_cast<std::size_t>(width * height)) {}

  // Rows and columns count from 1; outside the pane, a blank default cell.
  [[nodiscard]] const PaneCell& cell(int row, int column) const;
  PaneCell& at(int row, int column) {
    return cells_[static_cast<std::size_t>((row - 1) * width_ + (column - 1))];
  }
  [[nodiscard]] int pcForeground(int row, int column) const {
    const PaneCell& c = cell(row, column);
    return pcColourOf(c.foreground, c.bold);
  }
  // `length` cells from (row, column), as UTF-8.
  [[nodiscard]] std::string text(int row, int column, int length) const;
  [[nodiscard]] std::string rowText(int row) const { return text(row, 1, width_); }
  [[nodiscard]] bool contains(std::string_view needle) const;
  // The column where `needle` starts on `row`, counted in cells; nullopt when absent.
  [[nodiscard]] std::optional<int> find(int row, std::string_view needle) const;
  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }
  [[nodiscard]] std::string picture() const;

 private:
  int width_;
  int height_;
  std::vector<PaneCell> cells_;
};

// The number of cells a UTF-8 text fills: one per character.
int cellCount(std::string_view text);

// Reads the output of `capture-pane -p -e`: lines of UTF-8 with SGR sequences, whose pen
// carries over from one line to the next.
Pane parseCapture(std::string_view captured, int width, int height);

struct ServerOptions {
  // The start of the socket's name; the process id and a count follow.
  std::string name = "krv-e2e";
  // The TERM of the panes; empty leaves tmux's own default.
  std::string term = "tmux-256color";
  // A session that outlives the others keeps the server up between them.
  bool keepAlive = false;
};

// A tmux server on a socket of its own, so that nothing sees or disturbs the user's sessions,
// with a directory of its own for its configuration and for what the panes write. The
// server starts with the first session and ends with this object.
class TmuxServer {
 public:
  explicit TmuxServer(const ServerOptions& options = {});
  ~TmuxServer();
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  [[nodiscard]] const std::string& socket() const { return socket_; }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
  // The command line of a tmux client of this server, without its command.
  [[nodiscard]] std::vector<std::string> baseArgs() const;
  // Runs one tmux command to its end.
  RunResult tmux(std::vector<std::string> args) const;
  // The same, throwing when it fails.
  void command(const std::vector<std::string>& args) const;

 private:
  std::string socket_;
  std::filesystem::path dir_;
  std::string config_;
};

struct SessionOptions {
  int width = 80;
  int height = 25;
  std::string term = "tmux-256color";
};

// A tmux server of its own with one pane running `command` under /bin/sh.
class TmuxSession {
 public:
  // `command` builds the pane's command line from the session's own directory (see dir()).
  explicit TmuxSession(const std::function<std::string(const std::filesystem::path&)>& command,
                       const SessionOptions& options = {});

  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // A directory of this session's own, for files the command writes.
  [[nodiscard]] const std::filesystem::path& dir() const { return server_.dir(); }

  RunResult tmux(std::vector<std::string> args) const { return server_.tmux(std::move(args)); }

  [[nodiscard]] Pane capture() const;

  // A tmux format of the pane, such as "#{alternate_on}".
  [[nodiscard]] std::string format(const std::string& text) const;

  // Key names as tmux knows them: "j", "Escape", "C-c".
  void sendKeys(const std::vector<std::string>& keys) const;

  // Text sent as it is, byte for byte, as typed.
  void typeText(const std::string& text) const { tmux({"send-keys", "-t", "krv", "-l", text}); }

  void resize(int width, int height);

  // Captures the pane until `ready` holds; the last capture either way.
  Pane waitFor(const std::function<bool(const Pane&)>& ready,
               std::chrono::milliseconds timeout = 15s) const;

  // Waits for `text` at (row, column).
  Pane waitForText(int row, int column, const std::string& text,
                   std::chrono::milliseconds timeout = 15s) const;

  // Waits for `name` in the session's directory to hold a line; its first line, or nullopt.
  [[nodiscard]] std::optional<std::string> waitForFile(
      const std::string& name, std::chrono::milliseconds timeout = 15s) const;

  [[nodiscard]] std::string readFile(const std::string& name) const;

  // The process id of the shell in the pane.
  [[nodiscard]] int panePid() const { return std::atoi(format("#{pane_pid}").c_str()); }

 private:
  TmuxServer server_;
  int width_;
  int height_;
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

// A program started in an 80x25 pane of a shared server, with its output logged. The pane
// runs a launcher (`launcher --launch FIFO STAMP -- ARGV...`, see runLauncher) which holds
// the program until go(): the log is in place before the program writes its first byte, and
// the launcher stamps the moment it hands over to the program.
class TimedPane {
 public:
  TimedPane(const TmuxServer& server, const std::string& name, const std::vector<std::string>& argv,
            const std::string& launcher, const std::string& workDir);
  ~TimedPane();
  TimedPane(const TimedPane&) = delete;
  TimedPane& operator=(const TimedPane&) = delete;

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

}  // namespace krv::e2e
