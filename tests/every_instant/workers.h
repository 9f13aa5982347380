// Spreads the points over worker processes. Each worker traces its own children (a tracee belongs
// to the process that forked it), takes the next point from a counter they share and leaves its
// verdict in a shared table, so that the slowest points, started first, finish with the rest.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "traced_run.h"

namespace every_instant {

// A verdict per point, in the order given: empty for a pass.
using PointCheck = std::function<std::string(std::size_t point, const ChildWatch& watch)>;
std::vector<std::string> CheckInWorkers(const std::vector<std::size_t>& points, int jobs,
                                        const PointCheck& check);

}  // namespace every_instant
