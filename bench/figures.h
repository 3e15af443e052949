#pragma once

#include <string>
#include <vector>

#include "table.h"

// The figures of the rows krv_bench measures itself, in the forms its table prints.
namespace krv::bench {

std::string format(const char* pattern, double value);

Figure none(const std::string& why);

Figure numberFigure(double value, const char* pattern, std::string note = {});

// Median and p99 of a few timings, in ms; the figure compared with the goal is the p99.
Figure timings(const std::vector<double>& ms, std::string note);

}  // namespace krv::bench
