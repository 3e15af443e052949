/*
 * Turns measured values into figures and rows of figures into a report. Measurements build each
 * Figure through none, numberFigure or timings, so its value, printed text and note agree.
 * printTable then writes every row twice, as Markdown and as plain text, asking verdict and ratio
 * for the derived columns. Both of these read figures.front() as krv, so a row must hold at least
 * one figure.
 */
#include "table.h"

#include <cstdio>
#include <string>
#include <vector>

#include "figures.h"
#include "statistics.h"
#include "support/harness/pulse_server.h"

namespace krv::bench {

// The pattern must take exactly one double; a result over 63 characters is cut.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// The value 0 is only a filler here, so test `measured` before comparing it.
Figure none(const std::string& why) {
  return {false, 0, "n/a (" + why + ")", why};
}

Figure numberFigure(double value, const char* pattern, std::string note) {
  return {true, value, format(pattern, value), std::move(note)};
}

// The p99 becomes the value, so goals and peer ratios are judged on it and not on the median.
// Under nearest rank, 60 samples give rank ceil(59.4) = 60, the slowest one.
Figure timings(const std::vector<double>& ms, std::string note) {
  if (ms.empty()) return none(note.empty() ? "no sample" : note);
  const double p50 = percentile(ms, 0.5);
  const double p99 = percentile(ms, 0.99);
  return {
      true, p99,
      format("%.2f", p50) + format(" / %.2f ms", p99) + " (n=" + std::to_string(ms.size()) + ")",
      std::move(note)};
}

std::vector<std::string> soundEnvironment(const Context& c) {
  return c.pulse ? c.pulse->clientEnvironment() : std::vector<std::string>{};
}

namespace {

std::string verdict(const Row& row) {
  const Figure& krv = row.figures.front();
  if (!krv.measured) return "-";
  // Strictly below: with a limit of 0.5 on a count, 0 passes and 1 fails.
  return krv.value < row.limit ? "yes" : "NO";
}

std::string ratio(const Row& row) {
  if (!row.terminal) return "";
  const Figure& krv = row.figures.front();
  // Stays -1 until a measured peer is found; a peer's real 0 still counts as best.
  double best = -1;
  for (std::size_t i = 1; i < row.figures.size(); ++i) {
    if (row.figures[i].measured && (best < 0 || row.figures[i].value < best))
      best = row.figures[i].value;
  }
  if (!krv.measured || best < 0) return "n/a";
  if (best == 0) return krv.value == 0 ? "1.00" : "n/a (peer 0)";
  // Lower is better: krv at 6 against peers at 8 and 12 gives 0.750.
  return format("%.3f", krv.value / best);
}

}  // namespace

void printTable(const std::vector<Row>& rows, std::FILE* text, std::FILE* markdown) {
  const char* heads[] = {"measurement", "goal",          "krv",     "ninvaders",
                         "moon-buggy",  "krv/best peer", "goal met"};
  std::fprintf(markdown, "| %s | %s | %s | %s | %s | %s | %s |\n", heads[0], heads[1], heads[2],
               heads[3], heads[4], heads[5], heads[6]);
  std::fprintf(markdown, "|---|---|---|---|---|---|---|\n");
  for (const auto& row : rows) {
    std::string peers[2];
    for (int i = 0; i < 2; ++i) {
      // The size check leaves a blank cell when a terminal row has fewer than two peers.
      peers[i] = row.terminal && row.figures.size() > static_cast<std::size_t>(i + 1)
                     ? row.figures[i + 1].text
                     : "";
    }
    std::fprintf(markdown, "| %s | %s | %s | %s | %s | %s | %s |\n", row.name.c_str(),
                 row.goal.c_str(), row.figures.front().text.c_str(), peers[0].c_str(),
                 peers[1].c_str(), ratio(row).c_str(), verdict(row).c_str());
    // Built piece by piece: GCC 12 sees a false overlap in the chained concatenation.
    std::string verdictAndFigure = "[";
    verdictAndFigure += verdict(row);
    verdictAndFigure += "] krv ";
    verdictAndFigure += row.figures.front().text;
    std::fprintf(text, "%-44s %-10s %s\n", row.name.c_str(), row.goal.c_str(),
                 verdictAndFigure.c_str());
    if (row.terminal) {
      std::fprintf(text, "%-55s ninvaders %s | moon-buggy %s | krv/best peer %s\n", "",
                   peers[0].c_str(), peers[1].c_str(), ratio(row).c_str());
    }
    for (std::size_t i = 0; i < row.figures.size(); ++i) {
      // An unmeasured figure already carries its reason in the text, so its note is not repeated.
      if (!row.figures[i].note.empty() && row.figures[i].measured) {
        std::fprintf(text, "%-55s (%s)\n", "", row.figures[i].note.c_str());
      }
    }
  }
  std::fprintf(markdown, "\n");
  // The notes wait for a second pass because a list item between rows would break the Markdown
  // table.
  for (const auto& row : rows) {
    const Figure& krv = row.figures.front();
    if (krv.measured && !krv.note.empty()) {
      std::fprintf(markdown, "- %s: %s\n", row.name.c_str(), krv.note.c_str());
    }
  }
  std::fprintf(markdown,
               "\nCPU is the share of one core from the scheduler's nanosecond counts of every "
               "thread (/proc/PID/task/*/schedstat) over 10 s; the utime+stime figures, exact "
               "only to 10 ms, are in the printed notes. Timings are median / p99.\n");
}

}  // namespace krv::bench
