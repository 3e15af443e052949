#include "terminal/terminfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>

namespace krv::host {

namespace {

// The capabilities asked for, at their places in the standard order of terminfo's booleans,
// numbers and strings.
struct Capability {
  std::string_view name;
  int index;
};

constexpr Capability kFlags[] = {{"bce", 28}};

constexpr Capability kNumbers[] = {{"cols", 0}, {"lines", 2}, {"colors", 13}, {"pairs", 14}};

constexpr Capability kStrings[] = {
    {"bel", 1},    {"csr", 3},    {"hpa", 8},     {"cup", 10},    {"civis", 13},  {"cnorm", 16},
    {"smcup", 28}, {"sgr0", 39},  {"rmcup", 40},  {"rmir", 42},   {"kbs", 55},    {"kdch1", 59},
    {"kcud1", 61}, {"kf1", 66},   {"kf10", 67},   {"kf2", 68},    {"kf3", 69},    {"kf4", 70},
    {"kf5", 71},   {"kf6", 72},   {"kf7", 73},    {"kf8", 74},    {"kf9", 75},    {"khome", 76},
    {"kich1", 77}, {"kcub1", 79}, {"knp", 81},    {"kpp", 82},    {"kcuf1", 83},  {"kcuu1", 87},
    {"rmkx", 88},  {"smkx", 89},  {"vpa", 127},   {"ka1", 139},   {"ka3", 140},   {"kc1", 142},
    {"kc3", 143},  {"kcbt", 148}, {"enacs", 155}, {"kend", 164},  {"kent", 165},  {"kf11", 216},
    {"kf12", 217}, {"kf13", 218}, {"kf14", 219},  {"kf15", 220},  {"kf16", 221},  {"kf17", 222},
    {"kf18", 223}, {"kf19", 224}, {"kf20", 225},  {"kf21", 226},  {"kf22", 227},  {"kf23", 228},
    {"kf24", 229}, {"setf", 302}, {"setb", 303},  {"setaf", 359}, {"setab", 360},
};

template <std::size_t N>
int indexOf(const Capability (&table)[N], std::string_view name) {
  for (const Capability& c : table) {
    if (c.name == name) return c.index;
  }
  return -1;
}

// The two magic numbers: numbers of two bytes each, and of four.
constexpr int kMagicShort = 0432;
constexpr int kMagicLong = 01036;
// No description is larger; ncurses writes none larger either.
constexpr std::size_t kLargest = 32768;
constexpr std::string_view kSystemDirectories[] = {"/etc/terminfo", "/lib/terminfo",
                                                   "/usr/share/terminfo"};

int littleEndian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  // Signed: the negative values mark absent and cancelled capabilities.
  return width == 2 ? static_cast<std::int16_t>(value) : static_cast<std::int32_t>(value);
}

std::optional<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Most descriptions take one read of this size.
  std::string bytes(4096, '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (bytes.size() >= kLargest) break;
      bytes.resize(bytes.size() * 2);
    }
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(have);
  return bytes;
}

// The string without its delays ("$<5>", "$<2.5*/>"): padding, which a terminal of today
// needs none of, and which would otherwise show as text.
std::string withoutPadding(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, 2, "$<") == 0) {
      const std::size_t close = s.find('>', i + 2);
      if (close != std::string_view::npos && close > i + 2 &&
          s.substr(i + 2, close - i - 2).find_first_not_of("0123456789.*/") ==
              std::string_view::npos) {
        i = close + 1;
        continue;
      }
    }
    out += s[i];
    ++i;
  }
  return out;
}

}  // namespace

std::optional<Terminfo> Terminfo::parse(std::string_view bytes) {
  constexpr std::size_t kHeader = 12;
  if (bytes.size() < kHeader) return std::nullopt;
  const int magic = littleEndian(bytes, 0, 2);
  if (magic != kMagicShort && magic != kMagicLong) return std::nullopt;
  const std::size_t width = magic == kMagicLong ? 4 : 2;
  const int namesSize = littleEndian(bytes, 2, 2);
  const int flagCount = littleEndian(bytes, 4, 2);
  const int numberCount = littleEndian(bytes, 6, 2);
  const int stringCount = littleEndian(bytes, 8, 2);
  const int tableSize = littleEndian(bytes, 10, 2);
  if (namesSize < 0 || flagCount < 0 || numberCount < 0 || stringCount < 0 || tableSize < 0) {
    return std::nullopt;
  }
  std::size_t at = kHeader + static_cast<std::size_t>(namesSize);
  const std::size_t flagsAt = at;
  at += static_cast<std::size_t>(flagCount);
  // The numbers start on an even byte.
  if (at % 2 != 0) ++at;
  const std::size_t numbersAt = at;
  at += static_cast<std::size_t>(numberCount) * width;
  const std::size_t offsetsAt = at;
  at += static_cast<std::size_t>(stringCount) * 2;
  const std::size_t tableAt = at;
  at += static_cast<std::size_t>(tableSize);
  if (at > bytes.size()) return std::nullopt;

  Terminfo info;
  info.flags_.assign(bytes.substr(flagsAt, static_cast<std::size_t>(flagCount)));
  info.numbers_.reserve(static_cast<std::size_t>(numberCount));
  for (int i = 0; i < numberCount; ++i) {
    info.numbers_.push_back(
        littleEndian(bytes, numbersAt + static_cast<std::size_t>(i) * width, width));
  }
  info.offsets_.reserve(static_cast<std::size_t>(stringCount));
  for (int i = 0; i < stringCount; ++i) {
    info.offsets_.push_back(littleEndian(bytes, offsetsAt + static_cast<std::size_t>(i) * 2, 2));
  }
  info.table_.assign(bytes.substr(tableAt, static_cast<std::size_t>(tableSize)));
  return info;
}

std::vector<std::string> Terminfo::searchPath(const char* terminfo, const char* home,
                                              const char* terminfoDirs) {
  std::vector<std::string> directories;
  const auto present = [](const char* s) { return s != nullptr && *s != '\0'; };
  const auto system = [&directories] {
    for (std::string_view d : kSystemDirectories) directories.emplace_back(d);
  };
  if (present(terminfo)) directories.emplace_back(terminfo);
  if (present(home)) directories.push_back(std::string(home) + "/.terminfo");
  if (!present(terminfoDirs)) {
    system();
    return directories;
  }
  const std::string_view dirs = terminfoDirs;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = dirs.find(':', start);
    const std::string_view entry =
        dirs.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (entry.empty()) {
      system();
    } else {
      directories.emplace_back(entry);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return directories;
}

std::optional<Terminfo> Terminfo::find(std::string_view name,
                                       const std::vector<std::string>& directories) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::array<char, 3> hex{};
  std::snprintf(hex.data(), hex.size(), "%02x", static_cast<unsigned char>(name[0]));
  for (const std::string& directory : directories) {
    for (const std::string_view leaf :
         {std::string_view(name.data(), 1), std::string_view(hex.data(), 2)}) {
      std::string path = directory;
      path += '/';
      path += leaf;
      path += '/';
      path += name;
      if (auto bytes = readFile(path)) {
        if (auto info = parse(*bytes)) return info;
      }
    }
  }
  return std::nullopt;
}

std::string Terminfo::string(std::string_view name) const {
  const int index = indexOf(kStrings, name);
  if (index < 0 || static_cast<std::size_t>(index) >= offsets_.size()) return {};
  const int offset = offsets_[static_cast<std::size_t>(index)];
  if (offset < 0 || static_cast<std::size_t>(offset) >= table_.size()) return {};
  const std::size_t end = table_.find('\0', static_cast<std::size_t>(offset));
  // A string must end within the table.
  if (end == std::string::npos) return {};
  return withoutPadding(std::string_view(table_).substr(static_cast<std::size_t>(offset),
                                                        end - static_cast<std::size_t>(offset)));
}

int Terminfo::number(std::string_view name) const {
  const int index = indexOf(kNumbers, name);
  if (index < 0 || static_cast<std::size_t>(index) >= numbers_.size()) return -1;
  const int value = numbers_[static_cast<std::size_t>(index)];
  return value < 0 ? -1 : value;
}

bool Terminfo::flag(std::string_view name) const {
  const int index = indexOf(kFlags, name);
  if (index < 0 || static_cast<std::size_t>(index) >= flags_.size()) return false;
  return flags_[static_cast<std::size_t>(index)] == 1;
}

}  // namespace krv::host
