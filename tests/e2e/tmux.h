#pragma once

// Drives programs in a detached tmux server of their own, and reads the pane back with its
// colours, for the tests of the real binary in a real terminal.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace krv::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct RunResult {
  int status = -1;  // the exit status, or 128 plus the signal that ended the program
  std::string out;
  std::string err;
};

// Runs `argv` without a shell, stdin from /dev/null, and collects what it writes.
inline RunResult run(const std::vector<std::string>& argv) {
  std::array<int, 2> outPipe{};
  std::array<int, 2> errPipe{};
  if (pipe(outPipe.data()) != 0 || pipe(errPipe.data()) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
  }
  RunResult result;
  // Drained one after the other: the programs run here write far less than a pipe holds.
  auto drain = [](int fd, std::string& into) {
    std::array<char, 4096> buffer{};
    ssize_t n = 0;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0) into.append(buffer.data(), n);
    close(fd);
  };
  drain(outPipe[0], result.out);
  drain(errPipe[0], result.err);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

// A text for the shell, quoted so that it stays one word.
inline std::string shellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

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
inline int pcColourOf(int terminalColour, bool bold) {
  constexpr std::array<int, 8> kPcOfAnsi = {0, 4, 2, 6, 1, 5, 3, 7};
  if (terminalColour < 0 || terminalColour > 15) return -1;
  const int bright = (terminalColour >= 8 || bold) ? 8 : 0;
  return kPcOfAnsi[static_cast<std::size_t>(terminalColour & 7)] + bright;
}

class Pane {
 public:
  Pane(int width, int height)
      : width_(width), height_(height), cells_(static_cast<std::size_t>(width * height)) {}

  // Rows and columns count from 1; outside the pane, a blank default cell.
  [[nodiscard]] const PaneCell& cell(int row, int column) const {
    static const PaneCell kOutside;
    if (row < 1 || row > height_ || column < 1 || column > width_) return kOutside;
    return cells_[static_cast<std::size_t>((row - 1) * width_ + (column - 1))];
  }
  PaneCell& at(int row, int column) {
    return cells_[static_cast<std::size_t>((row - 1) * width_ + (column - 1))];
  }
  [[nodiscard]] int pcForeground(int row, int column) const {
    const PaneCell& c = cell(row, column);
    return pcColourOf(c.foreground, c.bold);
  }
  // `length` cells from (row, column), as UTF-8.
  [[nodiscard]] std::string text(int row, int column, int length) const {
    std::string out;
    for (int i = 0; i < length; ++i) out += cell(row, column + i).glyph;
    return out;
  }
  [[nodiscard]] std::string rowText(int row) const { return text(row, 1, width_); }
  [[nodiscard]] bool contains(std::string_view needle) const {
    for (int row = 1; row <= height_; ++row) {
      if (rowText(row).find(needle) != std::string::npos) return true;
    }
    return false;
  }
  // The column where `needle` starts on `row`, counted in cells; nullopt when absent.
  [[nodiscard]] std::optional<int> find(int row, std::string_view needle) const {
    for (int column = 1; column <= width_; ++column) {
      std::string rest;
      for (int c = column; c <= width_ && rest.size() < needle.size(); ++c) {
        rest += cell(row, c).glyph;
      }
      if (rest.starts_with(needle)) return column;
    }
    return std::nullopt;
  }
  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }
  [[nodiscard]] std::string picture() const {
    std::string out;
    for (int row = 1; row <= height_; ++row) out += rowText(row) + "|\n";
    return out;
  }

 private:
  int width_;
  int height_;
  std::vector<PaneCell> cells_;
};

namespace detail {

struct Pen {
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool blink = false;
};

inline void applySgr(const std::vector<int>& params, Pen& pen) {
  if (params.empty()) {
    pen = {};
    return;
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int p = params[i];
    if (p == 0) {
      pen = {};
    } else if (p == 1) {
      pen.bold = true;
    } else if (p == 5 || p == 6) {
      pen.blink = true;
    } else if (p == 22) {
      pen.bold = false;
    } else if (p == 25) {
      pen.blink = false;
    } else if (p >= 30 && p <= 37) {
      pen.foreground = p - 30;
    } else if (p == 39) {
      pen.foreground = -1;
    } else if (p >= 40 && p <= 47) {
      pen.background = p - 40;
    } else if (p == 49) {
      pen.background = -1;
    } else if (p >= 90 && p <= 97) {
      pen.foreground = p - 90 + 8;
    } else if (p >= 100 && p <= 107) {
      pen.background = p - 100 + 8;
    } else if ((p == 38 || p == 48) && i + 2 < params.size() && params[i + 1] == 5) {
      (p == 38 ? pen.foreground : pen.background) = params[i + 2];
      i += 2;
    } else if ((p == 38 || p == 48) && i + 4 < params.size() && params[i + 1] == 2) {
      (p == 38 ? pen.foreground : pen.background) = 1000;  // direct colour: not a palette one
      i += 4;
    }
  }
}

inline std::size_t utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace detail

// The number of cells a UTF-8 text fills: one per character.
inline int cellCount(std::string_view text) {
  int count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// Reads the output of `capture-pane -p -e`: lines of UTF-8 with SGR sequences, whose pen
// carries over from one line to the next.
inline Pane parseCapture(std::string_view captured, int width, int height) {
  Pane pane(width, height);
  detail::Pen pen;
  int row = 1;
  int column = 1;
  std::size_t i = 0;
  while (i < captured.size() && row <= height) {
    const char c = captured[i];
    if (c == '\n') {
      ++row;
      column = 1;
      ++i;
      continue;
    }
    if (c == '\x1b' && i + 1 < captured.size() && captured[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < captured.size() && (captured[end] < 0x40 || captured[end] > 0x7E)) ++end;
      if (end < captured.size() && captured[end] == 'm') {
        std::vector<int> params;
        std::string number;
        for (std::size_t k = i + 2; k <= end; ++k) {
          if (captured[k] == ';' || captured[k] == ':' || k == end) {
            params.push_back(number.empty() ? 0 : std::atoi(number.c_str()));
            number.clear();
          } else {
            number += captured[k];
          }
        }
        if (end == i + 2) params.clear();
        detail::applySgr(params, pen);
      }
      i = end + 1;
      continue;
    }
    if (c == '\x1b') {  // some other escape: skipped with the byte that follows it
      i += 2;
      continue;
    }
    const std::size_t length = detail::utf8Length(static_cast<unsigned char>(c));
    if (column <= width) {
      PaneCell& cell = pane.at(row, column);
      cell.glyph = std::string(captured.substr(i, length));
      cell.foreground = pen.foreground;
      cell.background = pen.background;
      cell.bold = pen.bold;
      cell.blink = pen.blink;
    }
    ++column;
    i += length;
  }
  return pane;
}

struct SessionOptions {
  int width = 80;
  int height = 25;
  std::string term = "tmux-256color";
};

// A tmux server on a socket of its own, with one pane running `command` under /bin/sh.
class TmuxSession {
 public:
  // `command` builds the pane's command line from the session's own directory (see dir()).
  explicit TmuxSession(const std::function<std::string(const std::filesystem::path&)>& command,
                       SessionOptions options = {})
      : options_(std::move(options)) {
    static std::atomic<int> counter{0};
    socket_ = "krv-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    std::string dirTemplate = (std::filesystem::temp_directory_path() / "krv-e2e-XXXXXX").string();
    if (mkdtemp(dirTemplate.data()) == nullptr) {
      throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    dir_ = dirTemplate;
    const std::filesystem::path config = dir_ / "tmux.conf";
    std::ofstream(config) << "set -g status off\n"
                          << "set -g default-shell /bin/sh\n"
                          << "set -g default-terminal " << options_.term << "\n";
    config_ = config.string();
    const RunResult started =
        tmux({"new-session", "-d", "-s", "krv", "-x", std::to_string(options_.width), "-y",
              std::to_string(options_.height), "-e", "LC_ALL=C.UTF-8", "-e", "LANG=C.UTF-8",
              command(dir_)});
    if (started.status != 0) {
      throw std::runtime_error("tmux new-session failed: " + started.err);
    }
  }

  ~TmuxSession() {
    tmux({"kill-server"});
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // A directory of this session's own, for files the command writes.
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

  RunResult tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tmux", "-u", "-L", socket_, "-f", config_});
    return run(args);
  }

  [[nodiscard]] Pane capture() const {
    const RunResult captured = tmux({"capture-pane", "-p", "-e", "-N", "-t", "krv"});
    return parseCapture(captured.out, width_, height_);
  }

  // A tmux format of the pane, such as "#{alternate_on}".
  [[nodiscard]] std::string format(const std::string& text) const {
    std::string out = tmux({"display-message", "-p", "-t", "krv", text}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Key names as tmux knows them: "j", "Escape", "C-c".
  void sendKeys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args = {"send-keys", "-t", "krv"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
  }

  // Text sent as it is, byte for byte, as typed.
  void typeText(const std::string& text) const { tmux({"send-keys", "-t", "krv", "-l", text}); }

  void resize(int width, int height) {
    tmux({"resize-window", "-t", "krv", "-x", std::to_string(width), "-y", std::to_string(height)});
    width_ = width;
    height_ = height;
  }

  // Captures the pane until `ready` holds; the last capture either way.
  Pane waitFor(const std::function<bool(const Pane&)>& ready,
               std::chrono::milliseconds timeout = 15s) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      Pane pane = capture();
      if (ready(pane) || Clock::now() >= deadline) return pane;
      std::this_thread::sleep_for(40ms);
    }
  }

  // Waits for `text` at (row, column).
  Pane waitForText(int row, int column, const std::string& text,
                   std::chrono::milliseconds timeout = 15s) const {
    return waitFor(
        [&](const Pane& pane) { return pane.text(row, column, cellCount(text)) == text; }, timeout);
  }

  // Waits for `name` in the session's directory to hold a line; its first line, or nullopt.
  [[nodiscard]] std::optional<std::string> waitForFile(
      const std::string& name, std::chrono::milliseconds timeout = 15s) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      std::ifstream in(dir_ / name);
      std::string line;
      if (in && std::getline(in, line) && !in.fail()) return line;
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(40ms);
    }
  }

  [[nodiscard]] std::string readFile(const std::string& name) const {
    std::ifstream in(dir_ / name);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // The process id of the shell in the pane.
  [[nodiscard]] int panePid() const { return std::atoi(format("#{pane_pid}").c_str()); }

 private:
  SessionOptions options_;
  std::string socket_;
  std::filesystem::path dir_;
  std::string config_;
  int width_ = options_.width;
  int height_ = options_.height;
};

}  // namespace krv::e2e
