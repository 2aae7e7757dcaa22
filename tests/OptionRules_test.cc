/*
 * Checks which settings a matrix run refuses, by comparing the text returned for a configuration;
 * an empty text means it is accepted. The matrix picks nodes, processors and load itself, so a
 * setting that fixes one of them is a conflict.
 */
#include "OptionRules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace mivo {
namespace {

const char kChooses[] =
    "--matrix chooses the nodes and processors itself and measures one mix: it can't be used "
    "with -M, -A, -C, -k, -l, -j, -a, -f, -g or -p.";

TEST(MatrixProblem, NamesWhatTheMatrixCannotTakeOver) {
  const struct {
    const char* what;
    std::function<void(Configurator&)> set;
    std::string problem;
  } rows[] = {
      {"latency", [](Configurator& c) { c.do_lat = true; }, ""},
      {"bandwidth", [](Configurator& c) { c.do_bw = true; }, ""},
      {"loaded latency", [](Configurator& c) { c.do_loaded_lat = true; },
       "--matrix measures latency (-L, -X, -Y) or bandwidth (-B, -T), not loaded latency (-Z)."},
      {"a bound memory node", [](Configurator& c) { c.no_mem_bind = false; }, kChooses},
      {"a processor node", [](Configurator& c) { c.bind_cpu_node = 0; }, kChooses},
      {"a latency processor", [](Configurator& c) { c.lat_cpu_ctx.cpu_id = 1; }, kChooses},
      {"load processors", [](Configurator& c) { c.load_cpu_ctxs.push_back({true, 1, 1, 0}); },
       kChooses},
      {"threads", [](Configurator& c) { c.n_thread = 2; }, kChooses},
      {"the basic mixes", [](Configurator& c) { c.do_all_workload = true; }, kChooses},
      {"a pmem file", [](Configurator& c) { c.mem_type = PMEM; }, kChooses},
  };
  // Each row changes one field of a fresh default configuration, so the answer can be traced to
  // that field. Node 0 counts as a chosen processor node, since bind_cpu_node = 0 is refused.
  for (const auto& row : rows) {
    Configurator config;
    row.set(config);
    EXPECT_EQ(MatrixProblem(config), row.problem) << row.what;
  }
}

}  // namespace
}  // namespace mivo
