/*
 * Runs programs inside panes of a private tmux server and records when they start, what they write
 * and what they show. A Pane starts the launcher, which blocks on a FIFO while the output log and
 * the control client are set up; go() then releases it and reads back its time stamp. Output
 * reaches OutputLog through a file that pipe-pane appends to, watched by a thread. Later commands
 * and screen captures travel through ControlClient, whose reader thread queues the replies that
 * command() takes in order. The log and the client each guard what they share with their thread by
 * a mutex, and join that thread before closing its descriptors.
 */
#include "tmux_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "process_stats.h"

extern char** environ;

namespace krv::bench {

namespace {

// A single quote cannot stand inside single quotes, so each one closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The result points into `words`, which must stay alive and unchanged until the spawn is done. The
// closing null is what exec uses to find the end.
std::vector<char*> argvOf(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

void sleepNanos(std::int64_t nanos) {
  std::this_thread::sleep_for(std::chrono::nanoseconds(nanos));
}

}  // namespace

// Looks at one line at a time, so a text that wraps from one screen line to the next is not found.
bool screenHas(const std::vector<std::string>& screen, const std::string& text) {
  for (const auto& line : screen) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The process id in the socket name keeps two benchmarks running at once on separate servers.
TmuxServer::TmuxServer() : socket_("krv-bench-" + std::to_string(getpid())) {
  // A session that outlives the measured ones keeps the server up between them.
  run({"new-session", "-d", "-s", "keep", "-x", "80", "-y", "25", "exec sleep 86400"});
}

// A destructor must not throw, hence the catch. The socket file is then removed by hand at the
// path tmux builds for -L: TMUX_TMPDIR or /tmp, then tmux-<uid>, then the socket's name.
TmuxServer::~TmuxServer() {
  try {
    run({"kill-server"});
  } catch (const std::exception&) {
    // No session left means no server: nothing to end.
  }
  const char* dir = std::getenv("TMUX_TMPDIR");
  const std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/tmux-" +
                           std::to_string(getuid()) + "/" + socket_;
  unlink(path.c_str());
}

// The common start of each tmux command line. run() and ControlClient both build on it, which is
// what makes them reach the same server.
std::vector<std::string> TmuxServer::baseArgs() const {
  return {"tmux", "-f", "/dev/null", "-L", socket_};
}

void TmuxServer::run(const std::vector<std::string>& args) const {
  std::vector<std::string> words = baseArgs();
  words.insert(words.end(), args.begin(), args.end());
  // The first command starts the server, which keeps the descriptors it was given: a pipe
  // here would never reach its end. Replies are read through the control client instead.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  auto argv = argvOf(words);
  const int spawned = posix_spawnp(&pid, "tmux", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number instead of setting errno, so anything but 0 means that
  // no child exists to wait for.
  if (spawned != 0) throw std::runtime_error("cannot start tmux");
  int status = 0;
  waitpid(pid, &status, 0);
  // A tmux ended by a signal has no exit status and counts as failed as well.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("tmux " + (args.empty() ? std::string() : args[0]) + " failed");
  }
}

// The file must exist before inotify can watch it, and truncating it drops the log of an earlier
// pane of the same name. The thread starts last because watch() uses both the inotify descriptor
// and the stop pipe.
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

// The byte wakes the poll in watch(). The descriptors are closed only after the join, as the
// thread may still be using them.
OutputLog::~OutputLog() {
  const char stop = 1;
  (void)!write(stopPipe_[1], &stop, 1);
  watcher_.join();
  close(stopPipe_[0]);
  close(stopPipe_[1]);
  close(inotify_);
}

void OutputLog::watch() {
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::size_t offset = 0;
  char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    // Taken right after waking and before the copying, so the time spent reading is not added to
    // the arrival time. Writes that came in since the last round share one stamp.
    const std::int64_t at = monotonicNanos();
    // What the events say does not matter, but they must be drained, or poll() would return at
    // once in every later round.
    if (fds[0].revents & POLLIN) {
      char events[4096];
      (void)!::read(inotify_, events, sizeof events);
    }
    std::string fresh;
    ssize_t n;
    // Reads on to the present end of the file without holding the lock. With offset 100 and a
    // first read of 65536 bytes, the next one starts at 65636.
    while ((n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset + fresh.size()))) > 0) {
      fresh.append(buffer, n);
    }
    if (!fresh.empty()) {
      offset += fresh.size();
      std::lock_guard lock(mutex_);
      bytes_ += fresh;
      // `end` is a running total: pieces of 10 and 5 bytes are stored with ends 10 and 15, so a
      // piece begins where the one before it ends.
      chunks_.push_back({at, offset});
    }
    // Tested after the read, so bytes already in the file when the destructor asks for the stop
    // are still logged.
    if (fds[1].revents & POLLIN) break;
  }
  close(fd);
}

std::size_t OutputLog::size() const {
  std::lock_guard lock(mutex_);
  return bytes_.size();
}

// Returns a copy, as the thread may add to the vector at any moment. Both records only grow, so
// chunks fetched before bytes() never point past those bytes.
std::vector<OutputLog::Chunk> OutputLog::chunks() const {
  std::lock_guard lock(mutex_);
  return chunks_;
}

std::string OutputLog::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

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
  // The child has its own copies of these ends. If out[1] stayed open here, read() would never see
  // the end of tmux's output and the destructor's join would hang.
  close(in[0]);
  close(out[1]);
  if (spawned != 0) throw std::runtime_error("cannot start the tmux control client");
  toTmux_ = in[1];
  fromTmux_ = out[0];
  reader_ = std::thread([this] { read(); });
  // The attach itself is answered like a command.
  std::unique_lock lock(mutex_);
  // This first reply is thrown away; left in the queue, it would be handed to the first command
  // and shift every later answer by one.
  replied_.wait(lock, [this] { return !replies_.empty() || closed_; });
  if (!replies_.empty()) replies_.pop_front();
}

ControlClient::~ControlClient() {
  close(toTmux_);  // end of input detaches the client
  // Closing the input makes tmux exit, which closes its output and ends the reader's loop. Only
  // then can the thread be joined, the descriptor closed and the child reaped.
  reader_.join();
  close(fromTmux_);
  int status = 0;
  waitpid(pid_, &status, 0);
}

// Splits the client's output into replies: the lines between "%begin" and "%end" or "%error" form
// one. Lines outside a block are tmux's notifications and are dropped.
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
        // A refused command closes its block with "%error" and is queued like the others, so
        // command() gets an answer and does not wait forever.
        inBlock = false;
        std::lock_guard lock(mutex_);
        replies_.push_back(block);
        replied_.notify_all();
      } else {
        block.push_back(line);
      }
    }
    // Keeps the unfinished last line for the next read: "%be" in one read and "gin ..." in the
    // next make one line.
    pending.erase(0, start);
  }
  std::lock_guard lock(mutex_);
  // Wakes a command() whose reply can no longer come.
  closed_ = true;
  replied_.notify_all();
}

// Replies are matched to commands by order alone: the front of the queue is taken as the answer to
// the line just written. The wait releases the mutex so that the reader can add to the queue.
std::vector<std::string> ControlClient::command(const std::string& line, std::int64_t* sentAt) {
  const std::string text = line + "\n";
  std::unique_lock lock(mutex_);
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

Pane::Pane(const TmuxServer& server, const std::string& name, const std::vector<std::string>& argv,
           const std::string& launcher, const std::string& workDir)
    : server_(server), name_(name) {
  fifo_ = workDir + "/" + name + ".go";
  stamp_ = workDir + "/" + name + ".stamp";
  // Leftovers of an earlier pane of the same name: mkfifo fails on an existing path, and an old
  // stamp would be read by go() as the new one.
  unlink(fifo_.c_str());
  unlink(stamp_.c_str());
  if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  // exec replaces the shell with the launcher, and the launcher later execs the program. The
  // process id stays the same throughout, so the pane_pid asked for below is the program's own.
  std::string command = "exec " + shellQuote(launcher) + " --launch " + shellQuote(fifo_) + " " +
                        shellQuote(stamp_) + " --";
  for (const auto& word : argv) {
    command += ' ';
    command += shellQuote(word);
  }
  server_.run({"new-session", "-d", "-s", name_, "-x", "80", "-y", "25", "-e", "LANG=C.UTF-8", "-e",
               "LC_ALL=C.UTF-8", command});
  server_.run({"set-option", "-t", name_, "status", "off"});
  output_ = std::make_unique<OutputLog>(workDir + "/" + name + ".out");
  server_.run({"pipe-pane", "-o", "-t", name_, "exec cat >> " + shellQuote(output_->path())});
  control_ = std::make_unique<ControlClient>(server_, name_);
  const auto reply = control_->command("display-message -p -t " + name_ + " '#{pane_pid}'");
  if (reply.empty()) throw std::runtime_error("no pane pid");
  pid_ = static_cast<pid_t>(std::stol(reply.front()));
}

Pane::~Pane() {
  // The client is attached to the session, so it is detached before the session is killed.
  control_.reset();
  try {
    server_.run({"kill-session", "-t", name_});
  } catch (const std::exception&) {
    // The program has ended and taken its session with it.
  }
  output_.reset();
  unlink(fifo_.c_str());
  unlink(stamp_.c_str());
}

std::int64_t Pane::go() {
  // Opening a FIFO for writing blocks until the launcher has opened it for reading, so go() may be
  // called before the launcher is that far.
  const int fd = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + fifo_);
  const char start = 1;
  (void)!write(fd, &start, 1);
  close(fd);
  // Up to 5000 tries 0.1 ms apart, at least half a second in all. Extraction fails while the file
  // is missing or still empty.
  for (int i = 0; i < 5000; ++i) {
    std::ifstream in(stamp_);
    std::int64_t stamp = 0;
    if (in >> stamp) return stamp;
    sleepNanos(100'000);
  }
  throw std::runtime_error("the launcher did not start " + name_);
}

bool Pane::alive() const {
  // Signal 0 delivers nothing and only checks that the process can be found.
  return kill(pid_, 0) == 0;
}

std::vector<std::string> Pane::screen() {
  return control_->command("capture-pane -p -t " + name_);
}

std::vector<std::string> Pane::screenWithColours() {
  return control_->command("capture-pane -p -e -t " + name_);
}

bool Pane::shows(const std::string& text) {
  return screenHas(screen(), text);
}

// The key goes into the command line unquoted, so it must be a single word to tmux.
std::int64_t Pane::press(const std::string& key) {
  std::int64_t sentAt = 0;
  control_->command("send-keys -t " + name_ + " " + key, &sentAt);
  return sentAt;
}

std::int64_t Pane::waitFor(const std::function<bool(const std::vector<std::string>&)>& done,
                           std::int64_t timeoutNanos, std::int64_t pollNanos) {
  const std::int64_t until = monotonicNanos() + timeoutNanos;
  for (;;) {
    // The time is taken before the capture is asked for, so the capture's own duration is not
    // added to the result. The screen is tested at least once, even with a timeout of 0.
    const std::int64_t before = monotonicNanos();
    if (done(screen())) return before;
    if (before > until) return -1;
    sleepNanos(pollNanos);
  }
}

std::int64_t Pane::waitForText(const std::string& text, std::int64_t timeoutNanos,
                               std::int64_t pollNanos) {
  return waitFor([&](const auto& s) { return screenHas(s, text); }, timeoutNanos, pollNanos);
}

int runLauncher(const std::string& fifo, const std::string& stampPath, char** argv) {
  // Blocks until go() opens the other end, then until its byte or the end of the FIFO arrives.
  const int fd = open(fifo.c_str(), O_RDONLY);
  if (fd < 0) return 127;
  char start = 0;
  (void)!::read(fd, &start, 1);
  close(fd);
  const std::int64_t stamp = monotonicNanos();
  // The file is closed before execv, which would discard a stamp still sitting in the stdio
  // buffer.
  if (FILE* out = std::fopen(stampPath.c_str(), "w")) {
    std::fprintf(out, "%lld\n", static_cast<long long>(stamp));
    std::fclose(out);
  }
  // execv does not search PATH, so argv[0] must be a path to the program, and the array must end
  // with a null.
  execv(argv[0], argv);
  std::perror("krv_bench --launch");
  return 127;
}

}  // namespace krv::bench
