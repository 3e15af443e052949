/*
 * Runs programs inside private tmux servers and turns what their panes show into grids of cells or
 * lines of text. One-shot tmux calls go through a spawn, drain and reap helper, and each costs a
 * process; the timed pane keeps one control client open and sends it command lines instead. A
 * timed pane holds its program at a fifo until the output log and control client are in place,
 * then releases it once and polls the screen. Launcher start, output chunks, key presses and
 * screen looks are stamped from the same monotonic clock, so their times can be subtracted from
 * one another.
 */
#include "support/harness/tmux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace krv::e2e {

namespace {

// The pointers lead into the strings of `words`, so the caller must keep that vector alive and
// unchanged until the spawn is done. The closing null ends the list, as the exec family requires.
std::vector<char*> argvOf(std::vector<std::string>& words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

void sleepNanos(std::int64_t nanos) {
  std::this_thread::sleep_for(std::chrono::nanoseconds(nanos));
}

// The colours and attributes in force while a capture is read. -1 is the terminal's default
// colour, 0 to 255 a palette entry, and 1000 any direct colour.
struct Pen {
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool blink = false;
};

// Parameters act from left to right on the pen as it stands, so 1;31;44 leaves it bold with
// foreground 1 and background 4. Codes not listed here change nothing, and an empty list resets
// the pen as a 0 does.
void applySgr(const std::vector<int>& params, Pen& pen) {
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
      // The bright range lands on palette entries 8 to 15: 93 gives 11.
      pen.foreground = p - 90 + 8;
    } else if (p >= 100 && p <= 107) {
      pen.background = p - 100 + 8;
    } else if ((p == 38 || p == 48) && i + 2 < params.size() && params[i + 1] == 5) {
      (p == 38 ? pen.foreground : pen.background) = params[i + 2];
      // The mode and the index are consumed with the 38 or 48. Otherwise 38;5;1 would go on to
      // turn on blink for the 5 and bold for the 1.
      i += 2;
    } else if ((p == 38 || p == 48) && i + 4 < params.size() && params[i + 1] == 2) {
      (p == 38 ? pen.foreground : pen.background) = 1000;  // direct colour: not a palette one
      i += 4;
    }
  }
}

// Reads the length of a character off the high bits of its first byte. A stray continuation byte
// or an invalid lead counts as 1, so parseCapture moves forward on any input.
std::size_t utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

// Blocks until the program has ended. It throws only when the pipes or the program cannot be
// started; a program that fails is reported through `status`, for the caller to check.
RunResult run(const std::vector<std::string>& argv) {
  std::array<int, 2> outPipe{};
  std::array<int, 2> errPipe{};
  // Close-on-exec keeps these descriptors out of the child; the copies that dup2 makes on its
  // standard output and error lose the flag and stay open.
  if (pipe2(outPipe.data(), O_CLOEXEC) != 0 || pipe2(errPipe.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With an empty standard input, a program that reads gets end of file at once and cannot take
  // input from the terminal of the tests.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  std::vector<std::string> words = argv;
  auto args = argvOf(words);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The write ends must be closed here before draining: while this process holds one, read never
  // reports end of file and the drain hangs.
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
  // A signal may interrupt the wait, so it is repeated until the child is reaped and `wstatus` is
  // filled.
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is reported as a shell does it: signal 9 gives 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

// Inside single quotes the shell leaves everything alone but the quote itself, which is written by
// closing, adding an escaped quote and opening again: it's becomes 'it'\''s'. Empty text still
// gives one word, ''.
std::string shellQuote(std::string_view text) {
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

// This clock is shared by all processes of the machine and is not moved by changes of the time of
// day, so a stamp the launcher writes can be compared with one taken here.
std::int64_t monotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// ANSI and PC palettes number red and blue the other way round, so red 1 becomes 4 and yellow 3
// becomes 6. Brightness adds 8 once, whether it comes from the colour, from bold or from both: 9
// with bold is 12. Default, direct and higher palette colours give -1.
int pcColourOf(int terminalColour, bool bold) {
  constexpr std::array<int, 8> kPcOfAnsi = {0, 4, 2, 6, 1, 5, 3, 7};
  if (terminalColour < 0 || terminalColour > 15) return -1;
  const int bright = (terminalColour >= 8 || bold) ? 8 : 0;
  return kPcOfAnsi[static_cast<std::size_t>(terminalColour & 7)] + bright;
}

// Rows and columns count from 1, so in a pane 80 wide row 2, column 1 is index 80. A place outside
// gives a shared default cell, which lets text() run past an edge without a check of its own.
const PaneCell& Pane::cell(int row, int column) const {
  static const PaneCell kOutside;
  if (row < 1 || row > height_ || column < 1 || column > width_) return kOutside;
  return cells_[static_cast<std::size_t>((row - 1) * width_ + (column - 1))];
}

// `length` counts cells, not bytes: three line-drawing glyphs make a string of nine bytes.
std::string Pane::text(int row, int column, int length) const {
  std::string out;
  for (int i = 0; i < length; ++i) out += cell(row, column + i).glyph;
  return out;
}

// Each row is searched alone, so text that wraps onto the next row is not found.
bool Pane::contains(std::string_view needle) const {
  for (int row = 1; row <= height_; ++row) {
    if (rowText(row).find(needle) != std::string::npos) return true;
  }
  return false;
}

// Builds the text anew from each column, because a byte offset in the row would be off after any
// glyph of several bytes. The result is the 1-based column of the first match.
std::optional<int> Pane::find(int row, std::string_view needle) const {
  for (int column = 1; column <= width_; ++column) {
    std::string rest;
    for (int c = column; c <= width_ && rest.size() < needle.size(); ++c) {
      rest += cell(row, c).glyph;
    }
    if (rest.starts_with(needle)) return column;
  }
  return std::nullopt;
}

// The bar at the end of each row shows where the pane stops, so trailing blanks can be seen in a
// failure message.
std::string Pane::picture() const {
  std::string out;
  for (int row = 1; row <= height_; ++row) out += rowText(row) + "|\n";
  return out;
}

// Counts the bytes that do not continue a UTF-8 character, taking one cell for each character:
// "├─" is six bytes and two cells.
int cellCount(std::string_view text) {
  int count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

namespace {

// The DEC special graphics character that a byte shows in the line-drawing set; the byte
// itself where the set has nothing else.
std::string lineDrawingGlyph(char c) {
  // Indexed by the byte less 0x5F, so 'q' (0x71) takes entry 18, the horizontal line. The 32
  // entries cover 0x5F to 0x7E exactly, as the range check below relies on.
  static constexpr const char* kFrom0x5F[] = {" ", "◆", "▒", "␉", "␌", "␍", "␊", "°", "±", "␤", "␋",
                                              "┘", "┐", "┌", "└", "┼", "⎺", "⎻", "─", "⎼", "⎽", "├",
                                              "┤", "┴", "┬", "│", "≤", "≥", "π", "≠", "£", "·"};
  if (c < 0x5F || c > 0x7E) return std::string(1, c);
  return kFrom0x5F[c - 0x5F];
}

}  // namespace

// Walks the capture once, carrying the pen and the character set from cell to cell and across line
// ends. Cells the text does not reach keep their defaults, and rows beyond `height` are dropped.
Pane parseCapture(std::string_view captured, int width, int height) {
  Pane pane(width, height);
  Pen pen;
  bool lineDrawing = false;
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
    // A control sequence runs to its first byte from 0x40 to 0x7E. Only those ending in 'm' change
    // the pen; the rest are stepped over so that their bytes never land in cells.
    if (c == '\x1b' && i + 1 < captured.size() && captured[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < captured.size() && (captured[end] < 0x40 || captured[end] > 0x7E)) ++end;
      if (end < captured.size() && captured[end] == 'm') {
        std::vector<int> params;
        std::string number;
        // The loop includes the final byte so that the last number is stored too. A missing number
        // counts as 0: 1;;31 gives 1, 0 and 31, the 0 resetting the bold before it.
        for (std::size_t k = i + 2; k <= end; ++k) {
          if (captured[k] == ';' || captured[k] == ':' || k == end) {
            params.push_back(number.empty() ? 0 : std::atoi(number.c_str()));
            number.clear();
          } else {
            number += captured[k];
          }
        }
        if (end == i + 2) params.clear();
        applySgr(params, pen);
      }
      // For a sequence that is cut off, `end` is the size of the text, so this ends the outer
      // loop.
      i = end + 1;
      continue;
    }
    if (c == '\x1b') {  // some other escape: skipped with the byte that follows it
      i += 2;
      continue;
    }
    // tmux marks the cells it shows from the line-drawing set with Shift Out and Shift In.
    if (c == '\x0e' || c == '\x0f') {
      lineDrawing = c == '\x0e';
      ++i;
      continue;
    }
    const std::size_t length = utf8Length(static_cast<unsigned char>(c));
    // Characters past the right edge are read and counted but not stored, which keeps them from
    // spilling into the next row.
    if (column <= width) {
      PaneCell& cell = pane.at(row, column);
      cell.glyph = std::string(captured.substr(i, length));
      if (lineDrawing && length == 1) cell.glyph = lineDrawingGlyph(c);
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

// Prepares a server of its own, with its own socket and configuration. Unless `keepAlive` is set
// no tmux process is started here; the first session does that.
TmuxServer::TmuxServer(const ServerOptions& options) {
  static std::atomic<int> counter{0};
  // The process id keeps parallel test processes apart, and the counter keeps apart the servers
  // within one process.
  socket_ = options.name + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  std::string dirTemplate = (std::filesystem::temp_directory_path() / "krv-tmux-XXXXXX").string();
  if (mkdtemp(dirTemplate.data()) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  dir_ = dirTemplate;
  const std::filesystem::path config = dir_ / "tmux.conf";
  {
    // The stream is closed at the end of this block, so the settings are in the file before a tmux
    // call reads it.
    std::ofstream out(config);
    out << "set -g status off\n"
        << "set -g default-shell /bin/sh\n";
    if (!options.term.empty()) out << "set -g default-terminal " << options.term << "\n";
  }
  config_ = config.string();
  if (options.keepAlive) {
    // A tmux server by default ends with its last session; this idle one holds it up while others
    // come and go.
    command({"new-session", "-d", "-s", "keep", "-x", "80", "-y", "25", "exec sleep 86400"});
  }
}

// Errors are swallowed because a destructor must not throw. The server is told to stop before its
// socket and directory are removed.
TmuxServer::~TmuxServer() {
  try {
    tmux({"kill-server"});  // with no session left there is no server, and nothing to end
  } catch (const std::exception&) {
    // tmux could not even be started: there is no server to end either.
  }
  const char* tmuxDir = std::getenv("TMUX_TMPDIR");
  const std::string path = std::string(tmuxDir != nullptr ? tmuxDir : "/tmp") + "/tmux-" +
                           std::to_string(getuid()) + "/" + socket_;
  unlink(path.c_str());
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// The socket name and configuration go with every call, since any of them may be the one that
// starts the server; -f also keeps the user's own tmux settings out.
std::vector<std::string> TmuxServer::baseArgs() const {
  return {"tmux", "-u", "-L", socket_, "-f", config_};
}

// Leaves a failing status to the caller; command() is the variant that throws.
RunResult TmuxServer::tmux(std::vector<std::string> args) const {
  std::vector<std::string> words = baseArgs();
  words.insert(words.end(), args.begin(), args.end());
  return run(words);
}

void TmuxServer::command(const std::vector<std::string>& args) const {
  const RunResult result = tmux(args);
  if (result.status != 0) {
    throw std::runtime_error("tmux " + (args.empty() ? std::string() : args[0]) +
                             " failed: " + result.err);
  }
}

// The command line comes from a function because the server's directory, which it may need to
// name, exists only once `server_` is built. A detached session has no terminal to take its size
// from, so the size is passed in.
TmuxSession::TmuxSession(const std::function<std::string(const std::filesystem::path&)>& command,
                         const SessionOptions& options)
    : server_(ServerOptions{.name = "krv-e2e", .term = options.term}),
      width_(options.width),
      height_(options.height) {
  const RunResult started = tmux({"new-session", "-d", "-s", "krv", "-x", std::to_string(width_),
                                  "-y", std::to_string(height_), "-e", "LC_ALL=C.UTF-8", "-e",
                                  "LANG=C.UTF-8", command(server_.dir())});
  if (started.status != 0) {
    throw std::runtime_error("tmux new-session failed: " + started.err);
  }
}

// -e keeps the colour sequences for the parser and -N keeps trailing spaces. The status is not
// looked at: once the session has gone, the output is empty and the pane comes back blank.
Pane TmuxSession::capture() const {
  const RunResult captured = tmux({"capture-pane", "-p", "-e", "-N", "-t", "krv"});
  return parseCapture(captured.out, width_, height_);
}

std::string TmuxSession::format(const std::string& text) const {
  std::string out = tmux({"display-message", "-p", "-t", "krv", text}).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// tmux reads each word as a key name if it knows one, such as Escape, and otherwise types its
// characters.
void TmuxSession::sendKeys(const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"send-keys", "-t", "krv"};
  args.insert(args.end(), keys.begin(), keys.end());
  tmux(args);
}

// The stored size must follow the window, because capture() lays out its cells by it.
void TmuxSession::resize(int width, int height) {
  tmux({"resize-window", "-t", "krv", "-x", std::to_string(width), "-y", std::to_string(height)});
  width_ = width;
  height_ = height;
}

// Returns the last pane looked at whether or not it was ready, so the caller must test it again to
// tell success from a timeout. It looks at least once, even with a timeout of zero.
Pane TmuxSession::waitFor(const std::function<bool(const Pane&)>& ready,
                          std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    Pane pane = capture();
    if (ready(pane) || Clock::now() >= deadline) return pane;
    std::this_thread::sleep_for(40ms);
  }
}

Pane TmuxSession::waitForText(int row, int column, const std::string& text,
                              std::chrono::milliseconds timeout) const {
  return waitFor([&](const Pane& pane) { return pane.text(row, column, cellCount(text)) == text; },
                 timeout);
}

// A file that is absent or still empty fails getline and is tried again, so the wait covers the
// moment between creating a file and writing to it.
std::optional<std::string> TmuxSession::waitForFile(const std::string& name,
                                                    std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::ifstream in(dir() / name);
    std::string line;
    if (in && std::getline(in, line) && !in.fail()) return line;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(40ms);
  }
}

// A file that cannot be opened reads as an empty string.
std::string TmuxSession::readFile(const std::string& name) const {
  std::ifstream in(dir() / name);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

bool screenHas(const std::vector<std::string>& screen, const std::string& text) {
  for (const auto& line : screen) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}
// The file must exist before inotify can watch it, and the watch is set before the thread starts,
// so writes made after construction are noticed. The thread comes last because it uses both the
// watch and the stop pipe.
OutputLog::OutputLog(std::string path) : path_(std::move(path)) {
  const int fd = open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path_);
  close(fd);
  inotify_ = inotify_init1(IN_CLOEXEC);
  if (inotify_ < 0 || inotify_add_watch(inotify_, path_.c_str(), IN_MODIFY) < 0) {
    throw std::runtime_error("inotify failed on " + path_);
  }
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  watcher_ = std::thread([this] { watch(); });
}

// The byte in the pipe wakes the watcher from its endless poll. Its descriptors may be closed only
// after the join, as it uses them until then.
OutputLog::~OutputLog() {
  const char stop = 1;
  (void)!write(stopPipe_[1], &stop, 1);
  watcher_.join();
  close(stopPipe_[0]);
  close(stopPipe_[1]);
  close(inotify_);
}

// Sleeps until the file is modified, then appends what is new. A chunk holds the wake-up time and
// the total length so far: 100 bytes and then 50 give offsets 100 and 150. Writes that arrive
// close together may share one chunk.
void OutputLog::watch() {
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::size_t offset = 0;
  char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    // Taken before the reading, so the time spent copying does not count against the output.
    const std::int64_t at = monotonicNanos();
    // The events say nothing needed here, but they must be consumed or the next poll would return
    // at once.
    if (fds[0].revents & POLLIN) {
      char events[4096];
      (void)!::read(inotify_, events, sizeof events);
    }
    std::string fresh;
    ssize_t n;
    while ((n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset + fresh.size()))) > 0) {
      fresh.append(buffer, n);
    }
    if (!fresh.empty()) {
      offset += fresh.size();
      std::lock_guard lock(mutex_);
      bytes_ += fresh;
      chunks_.push_back({at, offset});
    }
    // Checked after the read, so bytes already in the file when the stop arrives are still logged.
    if (fds[1].revents & POLLIN) break;
  }
  close(fd);
}

std::size_t OutputLog::size() const {
  std::lock_guard lock(mutex_);
  return bytes_.size();
}

// Hands out a copy, as the watcher may grow the vector as soon as the lock is released.
std::vector<OutputLog::Chunk> OutputLog::chunks() const {
  std::lock_guard lock(mutex_);
  return chunks_;
}

std::string OutputLog::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

// Attaches a tmux client in control mode, where commands go in as lines and replies come back as
// marked blocks. The reader thread must be running before the wait below, since it is what
// delivers the reply.
ControlClient::ControlClient(const TmuxServer& server, const std::string& session) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> words = server.baseArgs();
  words.insert(words.end(), {"-C", "attach-session", "-t", session});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto argv = argvOf(words);
  const int spawned = posix_spawnp(&pid_, "tmux", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (spawned != 0) throw std::runtime_error("cannot start the tmux control client");
  toTmux_ = in[1];
  fromTmux_ = out[0];
  reader_ = std::thread([this] { read(); });
  // The attach itself is answered like a command.
  std::unique_lock lock(mutex_);
  replied_.wait(lock, [this] { return !replies_.empty() || closed_; });
  // Dropping the attach's reply keeps the queue in step; otherwise the first command would receive
  // it as its own.
  if (!replies_.empty()) replies_.pop_front();
}

// The order matters: closing its input makes the client exit, that ends its output and so the
// reader's loop, and only then can the join return. waitpid reaps the child.
ControlClient::~ControlClient() {
  close(toTmux_);  // end of input detaches the client
  reader_.join();
  close(fromTmux_);
  int status = 0;
  waitpid(pid_, &status, 0);
}

// Collects the lines between %begin and %end or %error into one reply, and ignores notifications
// outside a block. An error is queued like a success. A line split between two reads waits in
// `pending` for its remainder.
void ControlClient::read() {
  std::string pending;
  std::vector<std::string> block;
  bool inBlock = false;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fromTmux_, buffer, sizeof buffer)) > 0) {
    pending.append(buffer, n);
    std::size_t start = 0;
    std::size_t end;
    while ((end = pending.find('\n', start)) != std::string::npos) {
      const std::string line = pending.substr(start, end - start);
      start = end + 1;
      if (!inBlock) {
        if (line.rfind("%begin", 0) == 0) {
          inBlock = true;
          block.clear();
        }
      } else if (line.rfind("%end", 0) == 0 || line.rfind("%error", 0) == 0) {
        inBlock = false;
        std::lock_guard lock(mutex_);
        replies_.push_back(block);
        replied_.notify_all();
      } else {
        block.push_back(line);
      }
    }
    pending.erase(0, start);
  }
  // Wakes anyone still waiting for a reply that can no longer come.
  std::lock_guard lock(mutex_);
  closed_ = true;
  replied_.notify_all();
}

// Sends one line and waits for its reply. Replies are matched by order alone, the oldest first, so
// each one must be taken by the command it answers.
std::vector<std::string> ControlClient::command(const std::string& line, std::int64_t* sentAt) {
  const std::string text = line + "\n";
  std::unique_lock lock(mutex_);
  // Stamped with the lock already held, so waiting for the lock is not counted.
  if (sentAt != nullptr) *sentAt = monotonicNanos();
  if (write(toTmux_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("tmux control client gone");
  }
  replied_.wait(lock, [this] { return !replies_.empty() || closed_; });
  if (replies_.empty()) throw std::runtime_error("tmux control client gone");
  auto reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

// The launcher blocks on the fifo, which leaves time to connect the log and the control client
// before the program writes its first byte. The fifo must therefore exist before the session
// starts.
TimedPane::TimedPane(const TmuxServer& server, const std::string& name,
                     const std::vector<std::string>& argv, const std::string& launcher,
                     const std::string& workDir)
    : server_(server), name_(name) {
  fifo_ = workDir + "/" + name + ".go";
  stamp_ = workDir + "/" + name + ".stamp";
  unlink(fifo_.c_str());
  unlink(stamp_.c_str());
  if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  // exec replaces the shell with the launcher, which in turn becomes the program, so the pane's
  // process id read below stays that of the program.
  std::string command = "exec " + shellQuote(launcher) + " --launch " + shellQuote(fifo_) + " " +
                        shellQuote(stamp_) + " --";
  for (const auto& word : argv) {
    command += ' ';
    command += shellQuote(word);
  }
  server_.command({"new-session", "-d", "-s", name_, "-x", "80", "-y", "25", "-e", "LANG=C.UTF-8",
                   "-e", "LC_ALL=C.UTF-8", command});
  output_ = std::make_unique<OutputLog>(workDir + "/" + name + ".out");
  server_.command({"pipe-pane", "-o", "-t", name_, "exec cat >> " + shellQuote(output_->path())});
  control_ = std::make_unique<ControlClient>(server_, name_);
  const auto reply = control_->command("display-message -p -t " + name_ + " '#{pane_pid}'");
  if (reply.empty()) throw std::runtime_error("no pane pid");
  pid_ = static_cast<pid_t>(std::stol(reply.front()));
}

// The control client detaches before its session is killed, and the log goes after the session
// whose output it follows.
TimedPane::~TimedPane() {
  control_.reset();
  try {
    server_.command({"kill-session", "-t", name_});
  } catch (const std::exception&) {
    // The program has ended and taken its session with it.
  }
  output_.reset();
  unlink(fifo_.c_str());
  unlink(stamp_.c_str());
}

// Opening the fifo for writing waits until the launcher has it open for reading, so this may be
// called before the launcher is ready. Call it once: the launcher reads the fifo a single time.
// Returns the launcher's own stamp, taken just before the program replaces it.
std::int64_t TimedPane::go() {
  const int fd = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + fifo_);
  const char start = 1;
  (void)!write(fd, &start, 1);
  close(fd);
  // 5000 tries with 0.1 ms between them allow at least half a second; an absent or empty stamp
  // file simply fails the read.
  for (int i = 0; i < 5000; ++i) {
    std::ifstream in(stamp_);
    std::int64_t stamp = 0;
    if (in >> stamp) return stamp;
    sleepNanos(100'000);
  }
  throw std::runtime_error("the launcher did not start " + name_);
}

// Signal 0 delivers nothing and only asks whether the process exists.
bool TimedPane::alive() const {
  return kill(pid_, 0) == 0;
}

std::vector<std::string> TimedPane::screen() {
  return control_->command("capture-pane -p -t " + name_);
}

std::vector<std::string> TimedPane::screenWithColours() {
  return control_->command("capture-pane -p -e -t " + name_);
}

bool TimedPane::shows(const std::string& text) {
  return screenHas(screen(), text);
}

// Returns the time just before the key was sent, though the call itself lasts until tmux has
// answered. The key goes into the command line unquoted, so it must be a single tmux word.
std::int64_t TimedPane::press(const std::string& key) {
  std::int64_t sentAt = 0;
  control_->command("send-keys -t " + name_ + " " + key, &sentAt);
  return sentAt;
}

// Returns the time at which the successful look began, so the cost of that capture is left out, or
// -1 on a timeout. The precision is one poll interval plus one capture.
std::int64_t TimedPane::waitFor(const std::function<bool(const std::vector<std::string>&)>& done,
                                std::int64_t timeoutNanos, std::int64_t pollNanos) {
  const std::int64_t until = monotonicNanos() + timeoutNanos;
  for (;;) {
    const std::int64_t before = monotonicNanos();
    if (done(screen())) return before;
    if (before > until) return -1;
    sleepNanos(pollNanos);
  }
}

std::int64_t TimedPane::waitForText(const std::string& text, std::int64_t timeoutNanos,
                                    std::int64_t pollNanos) {
  return waitFor([&](const auto& s) { return screenHas(s, text); }, timeoutNanos, pollNanos);
}

// Runs in the pane's process and returns only on failure, with 127 as a shell does for a command
// it cannot run.
int runLauncher(const std::string& fifo, const std::string& stampPath, char** argv) {
  const int fd = open(fifo.c_str(), O_RDONLY);
  if (fd < 0) return 127;
  char start = 0;
  (void)!::read(fd, &start, 1);
  close(fd);
  const std::int64_t stamp = monotonicNanos();
  if (FILE* out = std::fopen(stampPath.c_str(), "w")) {
    std::fprintf(out, "%lld\n", static_cast<long long>(stamp));
    // Closing flushes the stamp to the file; text still buffered would be lost when execv replaces
    // the process.
    std::fclose(out);
  }
  // There is no search of PATH here, so `argv[0]` must be a path.
  execv(argv[0], argv);
  std::perror("krv_bench --launch");
  return 127;
}

}  // namespace krv::e2e
