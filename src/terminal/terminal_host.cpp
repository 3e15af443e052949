#include "terminal/terminal_host.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <span>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "console/utf8.h"
#include "platform/clocks.h"
#include "terminal/terminal_colours.h"
#include "terminal/terminfo.h"

namespace krv::host {

namespace {

// Waits up to this long are made in one poll; its slack is then the kernel's minimum.
constexpr Nanos kShortWait = 2'000'000;

constexpr int kEscapeDelayMs = 25;
constexpr int kCtrlCStatus = 128 + SIGINT;
// Signals whose default is to end the program: they end it through its own exit instead,
// with the terminal given back first, and the status 128 plus the signal's number.
constexpr std::array<int, 12> kEndingSignals = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT,
                                                SIGPIPE,   SIGUSR1, SIGUSR2, SIGALRM,
                                                SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
// Signals of a program gone wrong: the terminal is given back with what is safe in a
// signal handler, and then the signal takes its course (a core dump, a sanitizer's report).
constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// How long the way out waits for a terminal that has stopped reading.
constexpr Nanos kExitDrain = 40'000'000;

// Shared with the signal handlers, so plain lock-free atomics only.
std::atomic<int> gWakeFd{-1};
std::atomic<int> gEndingSignal{0};
std::atomic<bool> gResized{false};
std::atomic<bool> gSuspendAsked{false};
std::atomic<bool> gContinued{false};
std::atomic<bool> gTaken{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// What gives the terminal back, prepared while the program takes it, so that a signal
// handler only has to write and set: the bytes that end the program's modes, the
// descriptor they go to, and the settings the terminal had before.
struct Restore {
  // Which of the two prepared forms goes out: with focus reports switched back on, for a
  // terminal that had them on before, or without.
  std::atomic<bool> focusWasOn{false};
  std::string plain;
  std::string withFocus;
  int fd = -1;
  termios shell{};
  bool haveShell = false;
};
Restore gRestore;

struct Installed {
  int signo;
  struct sigaction previous;
};
std::vector<Installed> gInstalled;
std::terminate_handler gPreviousTerminate = nullptr;

void poke() {
  const int fd = gWakeFd.load();
  if (fd < 0) return;
  const char byte = 0;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
}

void onEndingSignal(int signo) {
  const int savedErrno = errno;
  int none = 0;
  gEndingSignal.compare_exchange_strong(none, signo);
  poke();
  errno = savedErrno;
}

void onResize(int) {
  const int savedErrno = errno;
  gResized.store(true);
  poke();
  errno = savedErrno;
}

// The stop itself happens on the game's thread, between two writes, where the terminal can
// be given back whole.
void onSuspend(int) {
  const int savedErrno = errno;
  gSuspendAsked.store(true);
  poke();
  errno = savedErrno;
}

void onContinue(int) {
  const int savedErrno = errno;
  gContinued.store(true);
  poke();
  errno = savedErrno;
}

void restoreShellSettings() {
  if (gRestore.haveShell) tcsetattr(STDIN_FILENO, TCSANOW, &gRestore.shell);
}

const std::string& restoreBytes() {
  return gRestore.focusWasOn.load() ? gRestore.withFocus : gRestore.plain;
}

// Async-signal-safe: one write of the prepared bytes, whatever the terminal takes, and the
// settings put back at once rather than after the output has drained.
void restoreInHandler() {
  const std::string& bytes = restoreBytes();
  if (gRestore.fd >= 0 && !bytes.empty()) {
    [[maybe_unused]] const ssize_t n = ::write(gRestore.fd, bytes.data(), bytes.size());
  }
  restoreShellSettings();
}

const struct sigaction* previousFor(int signo) {
  for (const Installed& i : gInstalled) {
    if (i.signo == signo) return &i.previous;
  }
  return nullptr;
}

void onFatalSignal(int signo, siginfo_t* info, void* context) {
  if (gTaken.exchange(false)) restoreInHandler();
  const struct sigaction* previous = previousFor(signo);
  if (previous != nullptr && (previous->sa_flags & SA_SIGINFO) != 0 &&
      previous->sa_sigaction != nullptr) {
    previous->sa_sigaction(signo, info, context);
    return;
  }
  if (previous != nullptr && previous->sa_handler != SIG_DFL && previous->sa_handler != SIG_IGN) {
    previous->sa_handler(signo);
    return;
  }
  // The default action, with its core dump: raised again, it arrives once this handler
  // returns (a fault would also come back by itself when its instruction runs again).
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signo, &fallback, nullptr);
  raise(signo);
}

bool ignoredAtStart(int signo) {
  struct sigaction current {};
  return sigaction(signo, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_IGN;
}

void install(int signo, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Output interrupted half-way would garble the screen; the waits see the pipe instead.
  action.sa_flags = SA_RESTART;
  Installed installed{signo, {}};
  sigaction(signo, &action, &installed.previous);
  gInstalled.push_back(installed);
}

void installSignalHandlers() {
  gInstalled.clear();
  // A signal ignored by whoever started the program (nohup, a shell without job control)
  // stays ignored.
  for (int signo : kEndingSignals) {
    if (!ignoredAtStart(signo)) install(signo, onEndingSignal);
  }
  if (!ignoredAtStart(SIGTSTP)) install(SIGTSTP, onSuspend);
  install(SIGCONT, onContinue);
  // A resize must wake a wait that has already begun.
  install(SIGWINCH, onResize);
  for (int signo : kFatalSignals) {
    if (ignoredAtStart(signo)) continue;
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    Installed installed{signo, {}};
    sigaction(signo, &action, &installed.previous);
    gInstalled.push_back(installed);
  }
}

void restoreSignalHandlers() {
  // In the reverse order, so a signal installed twice ends as it was at first.
  for (auto i = gInstalled.rbegin(); i != gInstalled.rend(); ++i) {
    sigaction(i->signo, &i->previous, nullptr);
  }
  gInstalled.clear();
}

// The last resort for ways out that skip the destructor: exit() and std::terminate.
void restoreTerminal() {
  if (gTaken.exchange(false)) restoreInHandler();
}

[[noreturn]] void restoreAndTerminate() {
  restoreTerminal();
  if (gPreviousTerminate) gPreviousTerminate();
  std::abort();
}

void registerLastResort() {
  static const bool registered = [] {
    std::atexit(restoreTerminal);
    gPreviousTerminate = std::set_terminate(restoreAndTerminate);
    return true;
  }();
  (void)registered;
}

// Mouse reporting a program before this one may have left on: every click would come in
// as bytes among the keys.
constexpr std::string_view kMouseOff =
    "\033[?1000l\033[?1002l\033[?1003l\033[?1005l\033[?1006l\033[?1015l";
// Focus reports likewise; the question before tells whether they were on, to leave them so.
constexpr std::string_view kFocusQuestion = "\033[?1004$p";
constexpr std::string_view kFocusOff = "\033[?1004l";
constexpr std::string_view kFocusOn = "\033[?1004h";
constexpr int kFocusMode = 1004;
// The plain character set, whatever a program before this one selected: G0 as ASCII, and
// G0 in use.
constexpr std::string_view kPlainCharacters = "\033(B\017";
// Where the terminal does not tell its size: the cursor as far as it goes, and the question
// where it is, the cursor then back where it was.
constexpr std::string_view kAskSize = "\0337\033[9999;9999H\033[6n\0338";
// The largest size taken from the terminal or its description: no more than a terminal's
// size can say.
constexpr int kLargestSide = 65535;
// A clear on a terminal that clears in its own background paints the game's black over at
// most this much around the game: the game needs nothing beyond.
constexpr int kPaintedLines = 100;
constexpr int kPaintedColumns = 300;
// Cancels a sequence that was cut off when output was thrown away.
constexpr char kCancel = 0x18;

// The terminals driven here address the cursor and clear as ECMA-48 does: others (dumb,
// VT52, the ADM-3A, most Wyse) would show the sequences as text.
bool drivable(const Terminfo& info) {
  const std::string cup = info.string("cup");
  const bool ecmaCursor = cup.rfind("\033[", 0) == 0 || cup.rfind('\x9B', 0) == 0;
  return ecmaCursor && !info.string("clear").empty();
}

// The terminal's settings for the game: every key as it is typed (Ctrl-C, Ctrl-Z, Ctrl-S
// and Ctrl-Q among them), nothing echoed, Enter as 13 and a line feed that only moves down.
termios programSettings(termios settings) {
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO | ECHONL);
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | BRKINT | PARMRK | ICRNL | INLCR | IGNCR);
  settings.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return settings;
}

// ESC [ row ; column H, counted from 0.
void appendCursorTo(int row, int column, std::string& out) {
  out += "\033[";
  out += std::to_string(row + 1);
  out += ';';
  out += std::to_string(column + 1);
  out += 'H';
}

// Splits `text` at blanks into lines of at most `width` characters (longer words are cut).
std::vector<std::wstring> wrapWords(const std::wstring& text, int width) {
  std::vector<std::wstring> lines;
  const auto limit = static_cast<std::size_t>(width < 1 ? 1 : width);
  std::wstring line;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find(L' ', i);
    if (end == std::wstring::npos) end = text.size();
    std::wstring word = text.substr(i, end - i);
    i = end + 1;
    while (word.size() > limit) {
      if (!line.empty()) lines.push_back(std::move(line));
      line.clear();
      lines.push_back(word.substr(0, limit));
      word.erase(0, limit);
    }
    if (line.empty()) {
      line = word;
    } else if (line.size() + 1 + word.size() <= limit) {
      line += L' ';
      line += word;
    } else {
      lines.push_back(std::move(line));
      line = word;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

console::Result<std::unique_ptr<TerminalHost>> TerminalHost::open() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    return console::Failure{std::string(isatty(STDIN_FILENO) ? "standard output is not a terminal"
                                                             : "standard input is not a terminal") +
                            "; run krv in a terminal of at least 80x25"};
  }
  if (gTaken.load()) {
    return console::Failure{"the terminal is already in use by this program"};
  }
  std::unique_ptr<TerminalHost> host(new TerminalHost());
  KRV_TRY(host->start());
  return host;
}

console::Result<void> TerminalHost::start() {
  // The glyphs go out, and the keys come in, as UTF-8 whatever the locale says: a terminal
  // set up without a locale still is one in practice. So no locale is loaded.
  KRV_TRY_ASSIGN(wake_, openPipe(O_NONBLOCK | O_CLOEXEC));
  // Without it the waits use their poll's own timeout.
  timer_.reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  gWakeFd.store(wake_.write.get());
  gEndingSignal.store(0);
  gResized.store(false);
  gSuspendAsked.store(false);
  gContinued.store(false);
  gRestore.haveShell = tcgetattr(STDIN_FILENO, &gRestore.shell) == 0;
  installSignalHandlers();

  const char* term = std::getenv("TERM");
  std::optional<Terminfo> info =
      Terminfo::find(term != nullptr ? term : "",
                     Terminfo::searchPath(std::getenv("TERMINFO"), std::getenv("HOME"),
                                          std::getenv("TERMINFO_DIRS")));
  if (!info) info = Terminfo::builtIn(term != nullptr ? term : "");
  if (!info || !drivable(*info)) {
    return console::Failure{std::string("cannot drive a terminal of type '") + (term ? term : "") +
                            "'"};
  }
  // A terminal that does not tell its size: its description's, or the size of most.
  describedLines_ = info->number("lines") > 0 ? std::min(info->number("lines"), kLargestSide) : 24;
  describedColumns_ = info->number("cols") > 0 ? std::min(info->number("cols"), kLargestSide) : 80;
  readSize();
  const int colours = info->number("colors");
  const bool setsColours = (!info->string("setaf").empty() && !info->string("setab").empty()) ||
                           (!info->string("setf").empty() && !info->string("setb").empty());
  colours_ = colours > 0 && setsColours ? colours : 0;
  backgroundErase_ = info->flag("bce");
  lineMoves_ = !info->string("hpa").empty() && !info->string("vpa").empty();
  bell_ = info->string("bel");
  if (bell_.empty()) bell_.push_back('\a');  // not = "\a": g++ 12 -O3 warns falsely on it
  parser_ = KeyParser(keySequences([&info](const char* name) { return info->string(name); }));

  openOutput();
  prepareRestore(*info);
  programMode_ = programSettings(gRestore.shell);
  if (gRestore.haveShell) tcsetattr(STDIN_FILENO, TCSANOW, &programMode_);
  gTaken.store(true);
  took_ = true;
  registerLastResort();

  // The terminal taken: the alternate screen, the plain character set, the whole screen to
  // scroll in, the pen reset, no insert mode, no cursor, no mouse reports. All of it goes out
  // with the first screen, in the same write, and the keypad's mode after it.
  bytes_ = info->string("enacs") + info->string("smcup") + std::string(kPlainCharacters);
  // The scroll region, where the terminal has one, as DECSTBM: the whole screen.
  if (!info->string("csr").empty()) bytes_ += "\033[1;" + std::to_string(lines_) + "r";
  bytes_ += info->string("sgr0") + info->string("rmir") + info->string("civis");
  bytes_ += kMouseOff;
  // Only a terminal of xterm's kind is asked: a simpler one may show a question it does not
  // know as text.
  if (info->string("smcup").find("\033[?1049h") != std::string::npos) bytes_ += kFocusQuestion;
  bytes_ += kFocusOff;
  if (sizeUnknown_) bytes_ += kAskSize;
  keypadOn_ = info->string("smkx");
  if (lines_ == console::kRows && columns_ == console::kColumns) {
    // The game covers the terminal: its first screen, which follows at once and is written
    // whole, leaves nothing of what was there, and a clear first would only hold it up.
    cellsShown_ = true;
    relayoutEncoder();
  } else {
    clearTerminal();
    if (!cellsShown_) sendBytes();
  }
  return {};
}

void TerminalHost::openOutput() {
  // A description of the terminal of our own, so that it can be non-blocking without
  // changing the one the shell shares: through /proc in one call, else by the terminal's name.
  out_.reset(::open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  std::array<char, 256> name{};
  if (!out_.valid() && ttyname_r(STDOUT_FILENO, name.data(), name.size()) == 0) {
    out_.reset(::open(name.data(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  }
  output_ = out_.valid() ? std::make_unique<TerminalOutput>(out_.get())
                         : std::make_unique<TerminalOutput>(STDOUT_FILENO, true);
}

void TerminalHost::prepareRestore(const Terminfo& info) {
  // The pen, the keypad, the cursor and the alternate screen, as they were before the game.
  // Where there is no alternate screen the shell goes on below the game's, from the last line
  // (a cursor move beyond the screen stops at its edge, whatever the terminal's size by then).
  std::string shell = "\033[m" + info.string("rmkx") + info.string("cnorm");
  shell += kPlainCharacters;
  const std::string rmcup = info.string("rmcup");
  if (rmcup.empty() && !info.string("cup").empty()) shell += "\033[999;1H";
  shell += rmcup;
  resumeBytes_ = info.string("smcup") + std::string(kPlainCharacters) + info.string("smkx") +
                 info.string("civis") + std::string(kMouseOff) + std::string(kFocusOff);
  // Both forms whole, however long the description's strings: a cut one would leave the
  // terminal in the game's modes.
  gRestore.focusWasOn.store(false);
  gRestore.plain = shell;
  gRestore.withFocus = shell + std::string(kFocusOn);
  gRestore.fd = output_->fd();
}

void TerminalHost::giveBack() {
  // Every way back to the shell restores the same prepared bytes and settings: a crash
  // from the signal handler, and here the normal exit, an ending signal (through the normal
  // exit) and a stop, after the pen the encoder left.
  std::string bytes;
  encoder_.release(bytes);
  bytes += restoreBytes();
  if (!output_->drain(kExitDrain) || !output_->send(bytes) || !output_->drain(kExitDrain)) {
    // A terminal that does not read: the frames still queued will never be seen, so they are
    // thrown away, here and in the terminal's queue; output stopped by someone else goes
    // on, and the restore goes out alone (after a cancel of a sequence that was cut), so
    // that it is there the moment the terminal reads again.
    output_->discard();
    tcflush(output_->fd(), TCOFLUSH);
    tcflow(output_->fd(), TCOON);
    output_->send(std::string(1, kCancel) + restoreBytes());
    output_->drain(kExitDrain);
  }
  restoreShellSettings();
}

TerminalHost::~TerminalHost() {
  // A terminal that has stopped reading is waited for only a moment.
  if (took_ && gTaken.exchange(false)) giveBack();
  restoreSignalHandlers();
  gWakeFd.store(-1);
  gRestore.fd = -1;
}

void TerminalHost::checkSignals() {
  if (const int signo = gEndingSignal.load()) throw ProgramExit(128 + signo);
}

void TerminalHost::takeWakeUps() {
  char buffer[64];
  while (::read(wake_.read.get(), buffer, sizeof buffer) > 0) {
  }
  takeSignals();
}

void TerminalHost::takeSignals() {
  checkSignals();
  if (gSuspendAsked.exchange(false)) suspend();
  if (gContinued.exchange(false)) resume();
  if (gResized.exchange(false)) {
    readSize();
    if (sizeUnknown_) bytes_ += kAskSize;
    redrawAll();
  }
  if (redrawOwed_ && output_->flush()) redrawAll();
}

void TerminalHost::suspend() {
  // The terminal as the shell had it, and then the stop that was asked for.
  giveBack();
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &stop, &ours);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigset_t before;
  pthread_sigmask(SIG_UNBLOCK, &tstp, &before);
  // Here the program stops until it is continued. Where no shell can continue it (no job
  // control), the stop does not happen and the game takes the terminal back at once.
  raise(SIGTSTP);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  resume();
  gContinued.store(false);
}

void TerminalHost::resume() {
  // Whoever had the terminal meanwhile may have left any settings and anything on it.
  tcsetattr(STDIN_FILENO, TCSANOW, &programMode_);
  output_->drain(kExitDrain);
  output_->send(resumeBytes_);
  readSize();
  if (sizeUnknown_) output_->send(kAskSize);
  redrawAll();
}

void TerminalHost::readSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    lines_ = size.ws_row;
    columns_ = size.ws_col;
    sizeUnknown_ = false;
    return;
  }
  // Until the terminal answers the question of its size, its description's.
  sizeUnknown_ = true;
  lines_ = describedLines_;
  columns_ = describedColumns_;
}

void TerminalHost::takeInput() {
  inputs_.clear();
  std::array<char, 256> buffer;
  int timeout = 0;
  for (;;) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "reading the terminal");
    }
    if (ready > 0 && (in.revents & POLLIN) != 0) {
      const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // The terminal has gone away: nothing can come any more.
      if (n <= 0) throw ProgramExit(128 + SIGHUP);
      parser_.feed({buffer.data(), static_cast<std::size_t>(n)}, inputs_);
      // The rest of a key's sequence comes at once; a lone Escape is the Escape key.
      timeout = parser_.waiting() ? kEscapeDelayMs : 0;
      continue;
    }
    if (parser_.waiting()) parser_.expire(inputs_);
    return;
  }
}

bool TerminalHost::readKeys(console::KeyBuffer& keys) {
  takeInput();
  actions_.clear();
  for (const TerminalInput& input : inputs_) decoder_.feed(input, actions_);
  decoder_.flush(actions_);
  const std::uint64_t before = keys.presses();
  for (KeyAction& action : actions_) {
    switch (action.kind) {
      case KeyAction::Kind::key:
        keys.press(std::move(action.text));
        break;
      case KeyAction::Kind::pressWithoutKey:
        keys.pressWithoutKey();
        break;
      case KeyAction::Kind::interrupt:
        throw ProgramExit(kCtrlCStatus);
      case KeyAction::Kind::cursorReport:
        // The answer to the question of the size: the cursor stopped at the last cell.
        if (sizeUnknown_ && action.first > 0 && action.second > 0) {
          sizeUnknown_ = false;
          lines_ = std::min(action.first, kLargestSide);
          columns_ = std::min(action.second, kLargestSide);
          redrawAll();
        }
        break;
      case KeyAction::Kind::modeReport:
        // Set (1) or set for good (3).
        if (action.first == kFocusMode) {
          gRestore.focusWasOn.store(action.second == 1 || action.second == 3);
        }
        break;
    }
  }
  return keys.presses() != before;
}

void TerminalHost::pollInput(console::KeyBuffer& keys) {
  // What the signals asked for is in their flags; the wake pipe is left for the next wait to
  // empty, which sees it anyway: read every frame, it cost a system call for nothing.
  takeSignals();
  readKeys(keys);
}

bool TerminalHost::armTimer(Nanos deadline) {
  if (!timer_.valid()) return false;
  itimerspec at{};
  at.it_value.tv_sec = static_cast<time_t>(deadline / 1'000'000'000);
  at.it_value.tv_nsec = static_cast<long>(deadline % 1'000'000'000);
  return timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &at, nullptr) == 0;
}

void TerminalHost::waitUntil(Nanos deadline, console::KeyBuffer& keys) {
  takeSignals();
  // A poll's own timeout may end up to a thousandth of it late (a millisecond for a
  // one-second pause); woken early to make up for it, every frame cost a second wake-up. The
  // timer fires on the deadline itself.
  const bool timed = deadline != console::kNever && deadline > now() && armTimer(deadline);
  // Keys already waiting and wake-ups already made end the first poll at once, so they are
  // looked for there rather than with calls of their own.
  for (bool first = true;; first = false) {
    timespec timeout{};
    timespec* timeoutPtr = nullptr;
    if (deadline != console::kNever) {
      Nanos left = deadline - now();
      if (left <= 0 && !first) return;
      left = std::max<Nanos>(left, 0);
      if (!timed) {
        // Without the timer: wake a little early and let the caller's next, short wait land
        // on the deadline.
        const Nanos sleep = left > kShortWait ? left - left / 512 : left;
        timeout.tv_sec = static_cast<time_t>(sleep / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(sleep % 1'000'000'000);
        timeoutPtr = &timeout;
      }
    }
    // While the terminal does not read, its output is watched too: the moment it reads
    // again, the rest goes out and then the whole screen.
    const bool stalled = output_->stalled() || redrawOwed_;
    std::array<pollfd, 4> fds = {{{STDIN_FILENO, POLLIN, 0},
                                  {wake_.read.get(), POLLIN, 0},
                                  {timer_.get(), static_cast<short>(timed ? POLLIN : 0), 0},
                                  {output_->fd(), static_cast<short>(stalled ? POLLOUT : 0), 0}}};
    const int ready = ppoll(fds.data(), stalled ? 4 : timed ? 3 : 2, timeoutPtr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) {
        checkSignals();
        continue;
      }
      throw std::system_error(errno, std::generic_category(), "waiting for the terminal");
    }
    if (ready == 0) return;
    if (fds[1].revents != 0) {
      takeWakeUps();
      return;
    }
    if (stalled && fds[3].revents != 0) {
      if (output_->flush() && redrawOwed_) redrawAll();
      if (fds[0].revents == 0 && fds[2].revents == 0) continue;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      if (readKeys(keys)) return;
      continue;
    }
    // The terminal has gone away without a hangup signal: nothing can come any more.
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) throw ProgramExit(128 + SIGHUP);
    if (fds[2].revents != 0) return;
  }
}

Nanos TerminalHost::now() {
  return monotonicNow();
}

TimeOfDay TerminalHost::timeOfDay() {
  return localTimeOfDay();
}

void TerminalHost::ringBell() {
  checkSignals();
  // A terminal that does not read misses the bell rather than hold the game.
  if (output_->flush()) output_->send(bell_);
}

void TerminalHost::wake() {
  poke();
}

bool TerminalHost::fits() const {
  return lines_ >= console::kRows && columns_ >= console::kColumns;
}

void TerminalHost::present(const console::Screen& screen) {
  presentFrame(screen);
  if (afterFirstScreen_) std::exchange(afterFirstScreen_, nullptr)();
}

void TerminalHost::presentFrame(const console::Screen& screen) {
  checkSignals();
  // A frame of play changes a few cells of a row or two: only the rows that changed are
  // taken, turned into the terminal's cells and compared with what it shows.
  const std::span<const console::Cell, console::kRows* console::kColumns> next = screen.cells();
  for (std::size_t row = 0; row < static_cast<std::size_t>(console::kRows); ++row) {
    const auto from = next.begin() + static_cast<std::ptrdiff_t>(row * console::kColumns);
    const auto to = cells_.begin() + static_cast<std::ptrdiff_t>(row * console::kColumns);
    // Compared as bytes, a row at a time: cell by cell, the comparison was most of a frame.
    static_assert(std::has_unique_object_representations_v<console::Cell>);
    if (std::memcmp(&*from, &*to, console::kColumns * sizeof(console::Cell)) == 0) continue;
    std::copy(from, from + console::kColumns, to);
    rowsToPaint_.set(row);
  }
  if (!output_->flush()) {
    // The terminal does not read: this frame is dropped, and the whole screen goes out once
    // it reads again.
    redrawOwed_ = true;
    return;
  }
  // The size message stays as it is until the size changes.
  if (sizeMessageShown_ && !redrawOwed_) return;
  if (redrawOwed_ || !cellsShown_) {
    redrawAll();
    return;
  }
  if (!fits()) return;
  paintCells();
}

void TerminalHost::redrawAll() {
  // Only once nothing of what went before waits, so that the whole screen goes out in order.
  if (!output_->flush()) {
    redrawOwed_ = true;
    return;
  }
  redrawOwed_ = false;
  clearTerminal();
  if (cellsShown_) {
    paintCells();
  } else {
    sendBytes();
  }
}

void TerminalHost::sendBytes() {
  output_->send(bytes_);
  bytes_.clear();
}

void TerminalHost::clearTerminal() {
  encoder_.release(bytes_);
  // Everything, the border around the game included, on black: colour 0 must be invisible
  // on a terminal with a light background too. A size message or another program may have
  // left anything on the terminal.
  bytes_ += colours_ > 0 ? "\033[0;40m" : "\033[0m";
  bytes_ += "\033[H\033[2J";
  if (!backgroundErase_ && colours_ > 0) {
    // The terminal clears in its own background: the black is painted, around the game only
    // as far as a terminal of an ordinary size reaches.
    const int lines = std::min(lines_, kPaintedLines);
    const int columns = std::min(columns_, kPaintedColumns);
    const int top = (lines_ - lines) / 2;
    const int left = (columns_ - columns) / 2;
    for (int row = top; row < top + lines; ++row) {
      appendCursorTo(row, left, bytes_);
      bytes_.append(static_cast<std::size_t>(columns), ' ');
    }
  }
  cellsShown_ = fits();
  sizeMessageShown_ = !cellsShown_;
  if (cellsShown_) {
    relayoutEncoder();
  } else {
    drawSizeMessage();
  }
}

void TerminalHost::relayoutEncoder() {
  encoder_.relayout({.lines = lines_,
                     .columns = columns_,
                     .top = (lines_ - console::kRows) / 2,
                     .left = (columns_ - console::kColumns) / 2,
                     .colours = colours_,
                     .lineMoves = lineMoves_});
}

void TerminalHost::paintCells() {
  for (std::size_t row = 0; row < static_cast<std::size_t>(console::kRows); ++row) {
    if (!rowsToPaint_.test(row)) continue;
    const std::size_t first = row * console::kColumns;
    frame_[first] = terminalCell(cells_[first], colours_);
    for (std::size_t i = first + 1; i < first + console::kColumns; ++i) {
      // Most cells repeat the one before them (runs of blanks).
      frame_[i] = cells_[i] == cells_[i - 1] ? frame_[i - 1] : terminalCell(cells_[i], colours_);
    }
  }
  encoder_.encode(frame_, bytes_, rowsToPaint_);
  rowsToPaint_.reset();
  // The keypad's mode after the first screen, as nothing of it shows: a key pressed before
  // is read as the keypad sends it either way.
  bytes_ += keypadOn_;
  keypadOn_.clear();
  sendBytes();
}

void TerminalHost::drawSizeMessage() {
  const std::wstring text = L"Agrandá la terminal: el juego necesita al menos 80x25 (ahora " +
                            std::to_wstring(columns_) + L"x" + std::to_wstring(lines_) + L").";
  const std::vector<std::wstring> lines = wrapWords(text, columns_);
  // Bright white on black, in the terminal's form of it.
  const CellStyle style = cellStyle({'A', {15, 0, false}}, colours_);
  bytes_ += "\033[0";
  if (style.bold) bytes_ += ";1";
  if (colours_ > 0) {
    bytes_ += style.foreground < 8 ? ";3" + std::to_string(style.foreground)
                                   : ";9" + std::to_string(style.foreground - 8);
    bytes_ += ";40";
  }
  bytes_ += 'm';
  const int count = static_cast<int>(lines.size());
  const int first = lines_ > count ? (lines_ - count) / 2 : 0;
  for (int i = 0; i < count && first + i < lines_; ++i) {
    const std::wstring& line = lines[static_cast<std::size_t>(i)];
    const int column = (columns_ - static_cast<int>(line.size())) / 2;
    appendCursorTo(first + i, column > 0 ? column : 0, bytes_);
    for (wchar_t c : line) console::appendUtf8(static_cast<char32_t>(c), bytes_);
  }
  bytes_ += "\033[0m";
}

}  // namespace krv::host
