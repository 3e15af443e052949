/*
 * Decodes compiled terminfo entries into flags, numbers, string offsets and a string table, and
 * answers queries by capability name from them. searchPath gives the directories, and find builds
 * candidate paths in them, reads each file whole and passes it to parse. builtIn fills the same
 * four members by hand, so the lookups need not know where a description came from. A lookup turns
 * the name into an index through the tables here, then treats an index beyond the entry's own
 * arrays as an absent capability.
 */
#include "terminal/terminfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/file_descriptor.h"

namespace krv::host {

namespace {

// The capabilities asked for, at their places in the standard order of terminfo's booleans,
// numbers and strings.
struct Capability {
  std::string_view name;
  // Counts from zero within one kind only: 13 is "colors" among the numbers but "civis" among the
  // strings, so a name must be looked up in the table of its kind.
  int index;
};

constexpr Capability kFlags[] = {{"bce", 28}};

constexpr Capability kNumbers[] = {{"cols", 0}, {"lines", 2}, {"colors", 13}, {"pairs", 14}};

// A name not listed here reads as absent even where the entry holds it. A wrong index would
// silently return another capability's string.
constexpr Capability kStrings[] = {
    {"bel", 1},    {"csr", 3},    {"clear", 5},  {"hpa", 8},     {"cup", 10},    {"civis", 13},
    {"cnorm", 16}, {"smcup", 28}, {"sgr0", 39},  {"rmcup", 40},  {"rmir", 42},   {"kbs", 55},
    {"kdch1", 59}, {"kcud1", 61}, {"kf1", 66},   {"kf10", 67},   {"kf2", 68},    {"kf3", 69},
    {"kf4", 70},   {"kf5", 71},   {"kf6", 72},   {"kf7", 73},    {"kf8", 74},    {"kf9", 75},
    {"khome", 76}, {"kich1", 77}, {"kcub1", 79}, {"knp", 81},    {"kpp", 82},    {"kcuf1", 83},
    {"kcuu1", 87}, {"rmkx", 88},  {"smkx", 89},  {"vpa", 127},   {"ka1", 139},   {"ka3", 140},
    {"kc1", 142},  {"kc3", 143},  {"kcbt", 148}, {"enacs", 155}, {"kend", 164},  {"kent", 165},
    {"kf11", 216}, {"kf12", 217}, {"kf13", 218}, {"kf14", 219},  {"kf15", 220},  {"kf16", 221},
    {"kf17", 222}, {"kf18", 223}, {"kf19", 224}, {"kf20", 225},  {"kf21", 226},  {"kf22", 227},
    {"kf23", 228}, {"kf24", 229}, {"setf", 302}, {"setb", 303},  {"setaf", 359}, {"setab", 360},
};

template <std::size_t N>
int indexOf(const Capability (&table)[N], std::string_view name) {
  for (const Capability& c : table) {
    if (c.name == name) return c.index;
  }
  // The lookups test for this -1, but builtIn casts the index without a test, so a name used there
  // must stand in its table.
  return -1;
}

// The two magic numbers: numbers of two bytes each, and of four.
constexpr int kMagicShort = 0432;
// Octal, as the leading 0 says: 01036 is 0x021e, so a file of this kind starts with the bytes 1e
// 02.
constexpr int kMagicLong = 01036;
// No description is larger; ncurses writes none larger either.
constexpr std::size_t kLargest = 32768;
constexpr std::string_view kSystemDirectories[] = {"/etc/terminfo", "/lib/terminfo",
                                                   "/usr/share/terminfo"};

// The caller must have checked that at + width lies within the bytes. For width 2, the bytes ff ff
// give 65535, which the 16-bit cast turns into -1.
int littleEndian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    // Through unsigned char first: a plain char may be signed, and a byte such as ff would then
    // set the higher bits too.
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  // Signed: the negative values mark absent and cancelled capabilities.
  return width == 2 ? static_cast<std::int16_t>(value) : static_cast<std::int32_t>(value);
}

std::optional<std::string> readFile(const std::string& path) {
  // Without blocking, and only a regular file of a description's size: a FIFO or a
  // terminal put in the database's place must not hold the start.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return std::nullopt;
  struct stat status {};
  // Asked of the open descriptor rather than the path, so the file measured is the file read. The
  // limit also bounds the allocation below.
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      static_cast<std::size_t>(status.st_size) > kLargest) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t have = 0;
  // A read may return less than was asked for. On end of file or an error the bytes so far are
  // kept, and parse decides whether they make a whole entry.
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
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
      // Only a non-empty body of digits, ".", "*" and "/" counts as a delay. In "a$<5>b" the ">"
      // is at 4, so copying goes on at 5 and gives "ab"; "$<>" and an unclosed "$<" stay as text.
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
  // Only the numbers widen to four bytes; the header fields and string offsets take two in both
  // formats.
  const std::size_t width = magic == kMagicLong ? 4 : 2;
  const int namesSize = littleEndian(bytes, 2, 2);
  const int flagCount = littleEndian(bytes, 4, 2);
  const int numberCount = littleEndian(bytes, 6, 2);
  const int stringCount = littleEndian(bytes, 8, 2);
  const int tableSize = littleEndian(bytes, 10, 2);
  // Must come before the casts to size_t below, where a negative size would become a huge one and
  // could wrap the sums.
  if (namesSize < 0 || flagCount < 0 || numberCount < 0 || stringCount < 0 || tableSize < 0) {
    return std::nullopt;
  }
  // For example, 20 bytes of names put the flags at 32; 29 flags end at 61, so the numbers start
  // at 62; 14 short numbers put the offsets at 90, and 100 offsets put the string table at 290.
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
  // This one check covers the reads below, which all end at or before this point. Bytes after it
  // are ignored.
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
    // Kept unchecked here; string() tests an offset against the table when it is asked for.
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
  // Once terminfoDirs is given, the system's directories are searched only where it has an empty
  // entry.
  if (!present(terminfoDirs)) {
    system();
    return directories;
  }
  const std::string_view dirs = terminfoDirs;
  std::size_t start = 0;
  // "a::b" gives a, the system's directories, then b. A trailing colon leaves an empty last entry,
  // so "a:" gives a and then the system's directories.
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
  // The test for an empty name must also come before name[0] and the one-letter leaf below.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::array<char, 3> hex{};
  std::snprintf(hex.data(), hex.size(), "%02x", static_cast<unsigned char>(name[0]));
  for (const std::string& directory : directories) {
    // For "xterm" this tries x/xterm and then 78/xterm in each directory, 78 being the hex code of
    // "x".
    for (const std::string_view leaf :
         {std::string_view(name.data(), 1), std::string_view(hex.data(), 2)}) {
      std::string path = directory;
      path += '/';
      path += leaf;
      path += '/';
      path += name;
      if (auto bytes = readFile(path)) {
        // A file that does not parse is passed over, and the search goes on with the next
        // candidate.
        if (auto info = parse(*bytes)) return info;
      }
    }
  }
  return std::nullopt;
}

std::optional<Terminfo> Terminfo::builtIn(std::string_view name) {
  // What xterm and the many terminals that copy it (VTE's, konsole, kitty, alacritty, the
  // terminal of an IDE) have in common, for a system without the terminal database, such
  // as a container: a name of the family with no description found.
  if (name != "xterm" && name.substr(0, 6) != "xterm-") return std::nullopt;
  const bool manyColours = name.find("256color") != std::string_view::npos ||
                           name.find("direct") != std::string_view::npos;
  static constexpr std::pair<std::string_view, std::string_view> kXterm[] = {
      {"bel", "\a"},
      {"csr", "\033[%i%p1%d;%p2%dr"},
      {"clear", "\033[H\033[2J"},
      {"hpa", "\033[%i%p1%dG"},
      {"cup", "\033[%i%p1%d;%p2%dH"},
      {"civis", "\033[?25l"},
      {"cnorm", "\033[?12l\033[?25h"},
      {"smcup", "\033[?1049h\033[22;0;0t"},
      {"sgr0", "\033(B\033[m"},
      {"rmcup", "\033[?1049l\033[23;0;0t"},
      {"rmir", "\033[4l"},
      {"kbs", "\177"},
      {"kdch1", "\033[3~"},
      {"kcud1", "\033OB"},
      {"kf1", "\033OP"},
      {"kf10", "\033[21~"},
      {"kf2", "\033OQ"},
      {"kf3", "\033OR"},
      {"kf4", "\033OS"},
      {"kf5", "\033[15~"},
      {"kf6", "\033[17~"},
      {"kf7", "\033[18~"},
      {"kf8", "\033[19~"},
      {"kf9", "\033[20~"},
      {"khome", "\033OH"},
      {"kich1", "\033[2~"},
      {"kcub1", "\033OD"},
      {"knp", "\033[6~"},
      {"kpp", "\033[5~"},
      {"kcuf1", "\033OC"},
      {"kcuu1", "\033OA"},
      {"rmkx", "\033[?1l\033>"},
      {"smkx", "\033[?1h\033="},
      {"vpa", "\033[%i%p1%dd"},
      {"kcbt", "\033[Z"},
      {"kend", "\033OF"},
      {"kent", "\033OM"},
      {"kf11", "\033[23~"},
      {"kf12", "\033[24~"},
  };
  Terminfo info;
  info.flags_.assign(static_cast<std::size_t>(indexOf(kFlags, "bce")) + 1, '\0');
  info.flags_[static_cast<std::size_t>(indexOf(kFlags, "bce"))] = 1;
  // "pairs" has the highest index in kNumbers, so this size fits them all. Places not set below
  // stay -1 and read as absent.
  info.numbers_.assign(static_cast<std::size_t>(indexOf(kNumbers, "pairs")) + 1, -1);
  info.numbers_[static_cast<std::size_t>(indexOf(kNumbers, "cols"))] = 80;
  info.numbers_[static_cast<std::size_t>(indexOf(kNumbers, "lines"))] = 24;
  info.numbers_[static_cast<std::size_t>(indexOf(kNumbers, "colors"))] = manyColours ? 256 : 8;
  info.numbers_[static_cast<std::size_t>(indexOf(kNumbers, "pairs"))] = manyColours ? 65536 : 64;
  // Sized by "setab", the highest index in kStrings; a capability added beyond it needs a larger
  // array, or add would write past the end.
  info.offsets_.assign(static_cast<std::size_t>(indexOf(kStrings, "setab")) + 1, -1);
  const auto add = [&info](std::string_view capability, std::string_view value) {
    // The offset is taken before the text is appended: "bel" starts at 0 and fills two bytes with
    // its terminator, so "csr" starts at 2. Without the terminator string() would run into the
    // next entry.
    info.offsets_[static_cast<std::size_t>(indexOf(kStrings, capability))] =
        static_cast<int>(info.table_.size());
    info.table_.append(value);
    info.table_ += '\0';
  };
  for (const auto& [capability, value] : kXterm) add(capability, value);
  if (manyColours) {
    // Three forms by colour number: 1 gives "3" and "1" (31), 9 gives "9" and 9 - 8 (91), and 200
    // gives "38;5;200". setab does the same with 41, 101 and "48;5;200".
    add("setaf", "\033[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m");
    add("setab", "\033[%?%p1%{8}%<%t4%p1%d%e%p1%{16}%<%t10%p1%{8}%-%d%e48;5;%p1%d%;m");
  } else {
    add("setaf", "\033[3%p1%dm");
    add("setab", "\033[4%p1%dm");
  }
  return info;
}

std::string Terminfo::string(std::string_view name) const {
  const int index = indexOf(kStrings, name);
  if (index < 0 || static_cast<std::size_t>(index) >= offsets_.size()) return {};
  const int offset = offsets_[static_cast<std::size_t>(index)];
  // Absent and cancelled strings both have negative offsets, and both come back empty.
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
  // Every negative mark becomes -1, so a caller has one value to test for.
  return value < 0 ? -1 : value;
}

bool Terminfo::flag(std::string_view name) const {
  const int index = indexOf(kFlags, name);
  if (index < 0 || static_cast<std::size_t>(index) >= flags_.size()) return false;
  // Compared with 1 rather than tested for non-zero, so any other mark in the byte reads as false.
  return flags_[static_cast<std::size_t>(index)] == 1;
}

}  // namespace krv::host
