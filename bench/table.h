#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace krv::e2e {
class TmuxServer;
class PulseServer;
}  // namespace krv::e2e

namespace krv::bench {

// A figure for the table, or the reason there is none.
struct Figure {
  bool measured = false;
  double value = 0;
  std::string text;  // the figure as printed
  std::string note;  // how it was measured, or why it could not be
};

struct Setup {
  std::string child;  // krv_bench_child: the launcher of the panes and the inner modes
  std::string workDir;
  bool quick = false;
  int reps = 5;
};

// What a measurement may use: the run's setup and the servers the run shares.
struct Context {
  Setup setup;
  std::string krv;
  e2e::TmuxServer* tmux = nullptr;    // none when tmux is missing or did not start
  e2e::PulseServer* pulse = nullptr;  // none when no private PulseAudio started
};

// The environment that leads a program to the private sound server; empty without one.
std::vector<std::string> soundEnvironment(const Context& c);

struct RowDeclaration {
  std::string name;
  std::string goal;
  double limit;  // lower is better; met when the figure is below it
  bool terminal = false;
};

// How a measurement uses the private sound server.
enum class Pulse {
  unused,
  whenThere,  // takes it when it started, and says in its notes when it did not
  needed,
};

// One measurement and the rows it fills, in the order of the figures it returns: one list a
// row, krv first and then the peers on a terminal row.
struct Measurement {
  const char* group;
  bool needsTmux;
  Pulse pulse;
  std::vector<RowDeclaration> rows;
  std::function<std::vector<std::vector<Figure>>(Context&)> measure;
};

// The measurements of the table, each defined beside the code that measures it.
Measurement terminalRows();      // terminal_rows.cpp
Measurement timingRows();        // timing_rows.cpp
Measurement terminalShotRows();  // shot_visibility.cpp
Measurement windowShotRows();    // window_shots.cpp
Measurement windowRows();        // window_process.cpp
Measurement windowInPlayRows();  // window_shots.cpp
Measurement synthesisRows();     // audio_rows.cpp
Measurement soundServerRows();   // sound_server_rows.cpp
Measurement audioRows();         // audio_rows.cpp
Measurement demoRows();          // demo_rows.cpp

struct Row {
  std::string name;
  std::string goal;
  double limit = 0;             // lower is better; met when the figure is below it
  std::vector<Figure> figures;  // krv first, then the peers
  bool terminal = false;
};

// The rows as text to `text` and as a Markdown table to `markdown`.
void printTable(const std::vector<Row>& rows, std::FILE* text, std::FILE* markdown);

}  // namespace krv::bench
