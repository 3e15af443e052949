// krv_bench: the benchmarks of the game, printed as one table (and written as Markdown beside
// the binary). Each group of rows is declared beside the measurement that fills it (table.h
// names where); `main` runs the groups asked for (--only GROUP, every one without it) and
// prints their rows. The terminal rows run krv and two peer games, ninvaders and moon-buggy,
// in the same 80x25 tmux harness; the other rows measure krv's own parts. --quick (or
// KRV_BENCH_QUICK=1) takes fewer samples (20 pauses instead of 200, 2 key presses instead of
// 5). What runs inside the panes (the launcher that stamps a program's start, the
// measurements on the real terminal host) is krv_bench_child.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "figures.h"
#include "support/harness/pulse_server.h"
#include "support/harness/tmux.h"
#include "table.h"
#include "terminal_rows.h"

namespace fs = std::filesystem;
using namespace krv::bench;

namespace {

// The programs' panes share one server, kept up between them, with tmux's own TERM.
const krv::e2e::ServerOptions kBenchServer{.name = "krv-bench", .term = "", .keepAlive = true};

// The table's order.
std::vector<Measurement> measurements() {
  return {terminalRows(),     timingRows(),    terminalShotRows(), windowShotRows(), windowRows(),
          windowInPlayRows(), synthesisRows(), soundServerRows(),  audioRows(),      demoRows()};
}

// Fills the rows of `m`; a measurement that cannot run, or whose harness fails, leaves its
// rows saying why.
void runMeasurement(const Measurement& m, Context& c, const std::string& noTmux,
                    const std::string& noPulse, std::vector<Row>& rows) {
  std::vector<std::vector<Figure>> figures;
  std::string why;
  if (m.needsTmux && c.tmux == nullptr) why = noTmux;
  if (why.empty() && m.pulse == Pulse::needed && c.pulse == nullptr) why = noPulse;
  if (why.empty()) {
    try {
      figures = m.measure(c);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "krv_bench: %s: %s\n", m.group, e.what());
      why = std::string("harness: ") + e.what();
    }
  }
  for (std::size_t i = 0; i < m.rows.size(); ++i) {
    const RowDeclaration& declared = m.rows[i];
    Row row{declared.name, declared.goal, declared.limit, {}, declared.terminal};
    if (i < figures.size() && !figures[i].empty()) {
      row.figures = figures[i];
    } else {
      const Figure missing = none(why.empty() ? "not measured" : why);
      row.figures.assign(declared.terminal ? 3 : 1, missing);
    }
    rows.push_back(std::move(row));
  }
}

std::vector<std::string> groups(const std::vector<Measurement>& table) {
  std::vector<std::string> names;
  for (const Measurement& m : table) {
    if (std::find(names.begin(), names.end(), m.group) == names.end()) names.emplace_back(m.group);
  }
  return names;
}

int runTable(const std::vector<Measurement>& table, const std::string& binDir,
             const std::vector<std::string>& only, bool quick, const std::string& krvBinary) {
  Context c;
  c.setup.child = KRV_BENCH_CHILD;
  c.setup.workDir = (fs::path(binDir) / "bench-run").string();
  fs::create_directories(c.setup.workDir);
  c.setup.quick = quick;
  c.setup.reps = quick ? 2 : 5;
  c.krv = krvBinary;
  std::vector<const Measurement*> chosen;
  for (const Measurement& m : table) {
    if (only.empty() || std::find(only.begin(), only.end(), m.group) != only.end()) {
      chosen.push_back(&m);
    }
  }
  bool tmuxWanted = false;
  bool pulseWanted = false;
  for (const Measurement* m : chosen) {
    tmuxWanted = tmuxWanted || m->needsTmux;
    pulseWanted = pulseWanted || m->pulse != Pulse::unused;
  }
  std::string noTmux = "tmux not found";
  std::optional<krv::e2e::TmuxServer> tmux;
  if (tmuxWanted && std::system("tmux -V >/dev/null 2>&1") == 0) {
    try {
      tmux.emplace(kBenchServer);
      c.tmux = &*tmux;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "krv_bench: tmux: %s\n", e.what());
      noTmux = std::string("harness: ") + e.what();
    }
  }
  // A private PulseAudio with a null sink: the rows of sound through a real server.
  std::string noPulse = "no sound server";
  std::optional<krv::e2e::PulseServer> pulse;
  if (pulseWanted) {
    try {
      pulse.emplace();
      c.pulse = &*pulse;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "krv_bench: no private sound server: %s\n", e.what());
      noPulse = std::string("no sound server: ") + e.what();
    }
  }
  std::vector<Row> rows;
  for (const Measurement* m : chosen) runMeasurement(*m, c, noTmux, noPulse, rows);

  std::printf("\nkrv_bench%s\n\n", quick ? " (quick: fewer samples)" : "");
  const std::string mdPath = (fs::path(binDir) / "bench.md").string();
  std::FILE* md = std::fopen(mdPath.c_str(), "w");
  if (md == nullptr) md = std::fopen("/dev/null", "w");
  printTable(rows, stdout, md);
  std::fclose(md);
  std::printf("\nMarkdown: %s\n", mdPath.c_str());
  return 0;
}

// krv_bench --launches EARLIER_KRV: the launch row alone, with another build beside it.
int runLaunches(const std::string& binDir, const std::string& earlier, bool quick) {
  Setup setup;
  setup.child = KRV_BENCH_CHILD;
  setup.workDir = (fs::path(binDir) / "bench-run").string();
  fs::create_directories(setup.workDir);
  setup.quick = quick;
  const krv::e2e::TmuxServer server(kBenchServer);
  printLaunches(server, setup, KRV_BINARY, earlier);
  return 0;
}

void usage(std::FILE* to, const std::vector<Measurement>& table) {
  std::string names;
  for (const std::string& g : groups(table)) names += (names.empty() ? "" : ", ") + g;
  std::fprintf(to,
               "usage: krv_bench [--quick] [--only GROUP]... [--krv KRV]\n"
               "       krv_bench [--quick] --launches [EARLIER_KRV]\n"
               "Runs every benchmark, or those of each GROUP named (%s), and prints the table.\n"
               "--quick (or KRV_BENCH_QUICK=1) takes fewer samples; --krv measures another build "
               "of krv.\n",
               names.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  const std::string binDir = (error ? fs::path(argv[0]) : self).parent_path().string();
  bool quick = std::getenv("KRV_BENCH_QUICK") != nullptr;
  std::vector<std::string> only;
  std::string krvBinary = KRV_BINARY;
  std::optional<std::string> earlier;
  const std::vector<Measurement> table = measurements();
  const std::vector<std::string> known = groups(table);
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--quick") {
      quick = true;
    } else if (a == "--only" && i + 1 < argc) {
      const std::string group = argv[++i];
      if (std::find(known.begin(), known.end(), group) == known.end()) {
        std::fprintf(stderr, "krv_bench: no group %s\n", group.c_str());
        usage(stderr, table);
        return 2;
      }
      only.push_back(group);
    } else if (a == "--krv" && i + 1 < argc) {
      krvBinary = argv[++i];
    } else if (a == "--launches") {
      earlier = i + 1 < argc && argv[i + 1][0] != '-' ? argv[++i] : "";
    } else if (a == "--help" || a == "-h") {
      usage(stdout, table);
      return 0;
    } else {
      usage(stderr, table);
      return 2;
    }
  }
  if (earlier) return runLaunches(binDir, *earlier, quick);
  return runTable(table, binDir, only, quick, krvBinary);
}
