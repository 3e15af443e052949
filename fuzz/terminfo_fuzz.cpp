// Compiled terminal descriptions from arbitrary bytes. A description is refused or read; a
// read one answers every capability the terminal host asks for without reading outside what
// it was given (the sanitizers watch), with strings that hold neither a NUL nor a padding
// delay, numbers that are -1 or more, and the same answers when bytes follow the part the
// header describes (the extended capabilities, which the reader leaves alone).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/terminfo.h"

namespace {

using krv::host::Terminfo;

[[noreturn]] void fault(const char* what, std::string_view name) {
  std::fprintf(stderr, "terminfo_fuzz: %s (%.*s)\n", what, static_cast<int>(name.size()),
               name.data());
  std::abort();
}

constexpr std::string_view kStrings[] = {
    "bel",  "csr",   "hpa",   "cup",   "civis", "cnorm", "smcup", "sgr0",  "rmcup", "rmir",
    "kbs",  "kdch1", "kcud1", "kf1",   "kf10",  "kf2",   "kf3",   "kf4",   "kf5",   "kf6",
    "kf7",  "kf8",   "kf9",   "khome", "kich1", "kcub1", "knp",   "kpp",   "kcuf1", "kcuu1",
    "rmkx", "smkx",  "vpa",   "ka1",   "ka3",   "kc1",   "kc3",   "kcbt",  "enacs", "kend",
    "kent", "kf11",  "kf12",  "kf13",  "kf14",  "kf15",  "kf16",  "kf17",  "kf18",  "kf19",
    "kf20", "kf21",  "kf22",  "kf23",  "kf24",  "setf",  "setb",  "setaf", "setab"};
constexpr std::string_view kNumbers[] = {"cols", "lines", "colors", "pairs"};

// A delay as terminfo writes one: "$<", digits with ".", "*" or "/", ">".
bool holdsDelay(std::string_view s) {
  for (std::size_t at = s.find("$<"); at != std::string_view::npos; at = s.find("$<", at + 1)) {
    const std::size_t close = s.find('>', at + 2);
    if (close != std::string_view::npos && close > at + 2 &&
        s.find_first_not_of("0123456789.*/", at + 2) == close) {
      return true;
    }
  }
  return false;
}

void check(const Terminfo& info) {
  for (std::string_view name : kStrings) {
    const std::string s = info.string(name);
    if (s.find('\0') != std::string::npos) fault("a string holds a NUL", name);
    if (holdsDelay(s)) fault("a string keeps a delay", name);
  }
  for (std::string_view name : kNumbers) {
    if (info.number(name) < -1) fault("a number below -1", name);
  }
  (void)info.flag("bce");
}

bool sameAnswers(const Terminfo& a, const Terminfo& b) {
  for (std::string_view name : kStrings) {
    if (a.string(name) != b.string(name)) return false;
  }
  for (std::string_view name : kNumbers) {
    if (a.number(name) != b.number(name)) return false;
  }
  return a.flag("bce") == b.flag("bce");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<Terminfo> info = Terminfo::parse(bytes);
  if (!info) return 0;
  check(*info);
  const std::optional<Terminfo> longer = Terminfo::parse(bytes + std::string("\x1a\x02\0\0", 4));
  if (!longer) fault("bytes after the description make it unreadable", "");
  if (!sameAnswers(*info, *longer)) fault("bytes after the description change it", "");
  return 0;
}
