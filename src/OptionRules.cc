// The rules between options: conflicts, derived settings and the hugetlb
// pool probe, all settled before the clock test spends its seconds.
#include "OptionRules.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <iostream>

#include "Interleave.h"
#include "MemoryCapacity.h"
#include "PageSize.h"
#include "common.h"
#include "file_path.h"

namespace mivo {

namespace {

// Only the threshold of a warning in DeriveSizes; a smaller bandwidth buffer is still measured.
const int64_t kMinBandwidthMemSize = 104857600;     // 100 MiB
// Serves twice in DeriveSizes: as the buffer of a latency run without -m, and as the size below
// which a given -m draws a warning.
const int64_t kDefaultLatencyMemSize = 2147483648;  // 2 GiB

}  // namespace

// Like the other functions here that return a string, this gives "" when the options agree and
// otherwise the message that ValidateOptions passes to fail. It runs before any target is derived,
// so -1 and an empty list still mean that nothing was chosen.
std::string MatrixProblem(const Configurator& config) {
  if (config.do_loaded_lat)
    return "--matrix measures latency (-L, -X, -Y) or bandwidth (-B, -T), not loaded latency "
           "(-Z).";
  if (!config.no_mem_bind || config.bind_cpu_node != -1 || config.lat_cpu_ctx.cpu_id != -1 ||
      !config.load_cpu_ctxs.empty() || config.n_thread != -1 || config.do_all_workload ||
      config.mem_type != SYSMEM)
    return "--matrix chooses the nodes and processors itself and measures one mix: it can't be "
           "used with -M, -A, -C, -k, -l, -j, -a, -f, -g or -p.";
  return "";
}

std::string SweepProblem(const Configurator& config) {
  if (config.do_loaded_lat)
    return "--sweep measures latency (-L, -X, -Y) or bandwidth (-B, -T), not loaded latency "
           "(-Z).";
  if (config.matrix) return "--sweep can't be used with --matrix.";
  // Applies only together with a bandwidth command; a pure latency sweep passes with -a or -z set.
  if (config.do_bw && (config.do_all_workload || config.use_bw_mask))
    return "--sweep measures bandwidth with one mix by the bandwidth benchmark's rules: it can't "
           "be used with -a or -z.";
  // A start of exactly two slots passes: with a stride of 64 bytes, 128 is accepted and 127 is
  // refused.
  if (config.sweep_from < 2 * config.stride)
    return "--sweep starts below two slots of the stride: " + std::to_string(config.sweep_from) +
           " Byte.";
  return "";
}

std::string ScalingProblem(const Configurator& config) {
  // Bandwidth has to be the sole command: -B together with a latency command is refused just like
  // a missing -B.
  if (!config.do_bw || config.do_lat || config.do_loaded_lat)
    return "--scaling measures bandwidth (-B, -T), not latency (-L, -X, -Y) or loaded latency "
           "(-Z).";
  if (config.matrix || config.do_all_workload || config.use_bw_mask)
    return "--scaling measures one mix by the bandwidth benchmark's rules: it can't be used with "
           "--matrix, -a or -z.";
  return "";
}

std::string C2cProblem(const Configurator& config) {
  // Stands ahead of the return for a missing --c2c, because the conflict also concerns --survey,
  // which runs with c2c off.
  if (config.cache_groups.measure && (config.c2c || config.survey))
    return "--cache-groups=measure measures core-to-core before the command's own "
           "measurements; --c2c and --survey measure it themselves (--cache-groups=FILE hands "
           "them a document).";
  if (!config.c2c) {
    // Options that only shape --c2c would have no effect without it, so they are refused. The
    // values 1 and false count as not given, so an explicit --c2c-every of 1 passes.
    if (config.c2c_every != 1 || config.c2c_one_per_core)
      return "--c2c-every and --c2c-per-core choose the processors of --c2c, which is not given.";
    if (!config.c2c_mode.empty())
      return "--c2c-mode chooses how --c2c times a pair, and --c2c is not given.";
    return "";
  }
  if (config.do_bw || config.do_lat || config.do_loaded_lat || config.matrix || config.sweep ||
      config.scaling)
    return "--c2c is a measurement of its own: it can't be used with -L, -X, -Y, -B, -T, -Z, "
           "--matrix or --sweep.";
  return "";
}

std::string SurveyProblem(const Configurator& config) {
  if (!config.survey) {
    // 600 counts as not given, so only a different budget is refused without --survey.
    if (config.budget_s != 600) return "--budget sets the time of --survey, which is not given.";
    return "";
  }
  if (config.do_bw || config.do_lat || config.do_loaded_lat || config.matrix || config.sweep ||
      config.scaling || config.c2c || !config.interleave_sweep.empty() || config.repeat > 1 ||
      !config.mixes.empty())
    return "--survey chooses its own measurements: it can't be used with -L, -X, -Y, -B, -T, -Z, "
           "--matrix, --sweep, --scaling, --c2c, --interleave-sweep, --mixes or --repeat (-M, -C "
           "and -l narrow it).";
  // A JSON path is let through when --plan is set; CSV and Prometheus paths are refused either
  // way.
  if ((!config.json_path.empty() && !config.plan) || !config.csv_path.empty() ||
      !config.prometheus_path.empty())
    return "--survey writes its document, CSV and Prometheus files into its directory: it can't "
           "be used with --json (but with --plan), --csv or --prometheus.";
  if (config.mem_type != SYSMEM || config.auto_targets)
    return "--survey measures node memory: it can't be used with -f, -g or -A.";
  return "";
}

std::string InterleaveProblem(const Configurator& config) {
  const bool sweep = !config.interleave_sweep.empty();
  if (config.interleave.empty() && !sweep) return "";
  const std::string name = sweep ? "--interleave-sweep" : "--interleave";
  if (sweep && !config.interleave.empty())
    return "--interleave-sweep chooses the weights itself: it can't be used with --interleave.";
  if (sweep && (!config.do_bw || config.do_lat || config.do_loaded_lat || config.scaling ||
                config.sweep || config.do_all_workload))
    return "--interleave-sweep measures bandwidth (-B, -T) and burst latency itself: it can't be "
           "used with -L, -X, -Y, -Z, -a, --scaling or --sweep.";
  if (config.mem_type != SYSMEM || !config.no_mem_bind || config.matrix || config.c2c)
    return name + " places the buffers itself: it can't be used with -M, -A, -f, -g, -p, "
                  "--matrix or --c2c.";
  // Both options share one node test. The nodes of a sweep join with weight 1, a filler that stays
  // out of the message because the text then shows the node number alone.
  std::vector<InterleaveWeight> entries = config.interleave;
  for (int32_t node : config.interleave_sweep) entries.push_back({node, 1});
  const auto& nodes = config.numa_info_.numa_list;
  for (const InterleaveWeight& entry : entries) {
    const std::string text = sweep ? std::to_string(entry.node) : InterleaveText({entry});
    const std::string head = "Invalid entry '" + text + "' in " + name + ": node " +
                             std::to_string(entry.node);
    // numa_list is indexed by node ID and keeps an entry for an offline node. With nodes 0 and 2
    // online and 2 the highest, node 1 is reported as offline and node 3 as unknown. The bound has
    // to be tested before the list is indexed.
    if (entry.node >= static_cast<int32_t>(nodes.size())) return head + " is unknown.";
    if (!nodes[entry.node].is_online) return head + " is offline.";
  }
  return "";
}

// Less free memory than -m asks for shrinks the buffer at the target's turn,
// where the layout is checked again with the size the run takes.
std::string KnownLayoutProblem(const Configurator& config) {
  // Only a pure latency run without a sweep has its buffer size settled this early, and only once
  // DeriveSizes has replaced a missing -m with 2 GiB. ValidateOptions must therefore call this
  // after DeriveSizes.
  const bool latency_only =
      config.do_lat && !config.do_bw && !config.do_loaded_lat && !config.sweep;
  if (config.interleave.empty() || config.mem_type != SYSMEM || !latency_only) return "";
  return CoarseLayoutProblem({config.mem_size}, config.page_size, config.interleave);
}

std::string TargetChoiceProblem(const Configurator& config) {
  // Settled before CheckMemNode and DeriveMemTargets, which both append to the same target lists.
  if (config.auto_targets && config.bind_mem_node != -1)
    return "-A measures every memory-only node: it can't be used with -M.";
  return "";
}

// Log files are opened only after a measurement; a directory they cannot go to
// would lose every figure of the run.
std::string OutputProblem(const Configurator& config) {
  // Without -o there is no chosen place to probe, and with verbose below 1 the log files play no
  // part.
  if (config.filename.empty() || config.verbose < 1) return "";
  const std::string problem = PathProblem(config.filename);
  if (problem.empty()) return "";
  // The stored prefix is one character longer than what the user gave to -o, so the message drops
  // the last one. The empty prefix has already returned, so the subtraction can't wrap.
  const std::string name = config.filename.substr(0, config.filename.size() - 1);
  return "Cannot write the log files of -o '" + name + "': " + problem;
}

namespace {

// Whether `name` ends in the time stamp of a log file and ".txt":
// year-month-day-hour-minute-second, each a number.
bool EndsInStamp(const std::string& name) {
  const std::string suffix = ".txt";
  if (name.size() < suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  size_t end = name.size() - suffix.size();
  // Reads the fields from right to left. In mem2024-5-6-7-8-9.txt the first five passes take 9, 8,
  // 7, 6 and 5, each needing a dash before it, and the sixth takes 2024, which may follow the
  // prefix directly. In mem-1-2.txt the third pass finds no digit, so the answer is false.
  for (int field = 0; field < 6; ++field) {
    size_t begin = end;
    while (begin > 0 && isdigit(static_cast<unsigned char>(name[begin - 1]))) --begin;
    if (begin == end || (field < 5 && (begin == 0 || name[begin - 1] != '-'))) return false;
    end = begin - 1;
  }
  return true;
}

// Whether a log file written under `prefix` could take the name `path`: the
// same directory, the prefix, and the time stamp the names end in.
bool LogFileMayBe(const std::string& prefix, const std::string& path) {
  // The prefix logs/run gives the stem "run", which logs/run2024-5-6-7-8-9.txt matches. A prefix
  // that ends in a slash leaves an empty stem that fits every name, so the stamp and the directory
  // decide.
  const size_t slash = prefix.rfind('/');
  const std::string stem = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  const size_t path_slash = path.rfind('/');
  const std::string name = path_slash == std::string::npos ? path : path.substr(path_slash + 1);
  if (name.compare(0, stem.size(), stem) != 0 || !EndsInStamp(name)) return false;
  const std::string logs = DirectoryOf(prefix);
  // Puts the name under the log directory and leaves it to SameFile whether two spellings, such as
  // logs and ./logs, lead to the same file.
  return SameFile(logs + "/" + name, path);
}

}  // namespace

std::string OutputClashProblem(const Configurator& config) {
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--json", &config.json_path},
      {"--csv", &config.csv_path},
      {"--prometheus", &config.prometheus_path}};
  for (size_t i = 0; i < 3; ++i) {
    const std::string& path = *outputs[i].second;
    if (path.empty()) continue;
    // Starting after i compares each pair of outputs once.
    for (size_t j = i + 1; j < 3; ++j) {
      const std::string& other = *outputs[j].second;
      if (!other.empty() && SameFile(path, other))
        return std::string(outputs[i].first) + " '" + path + "' and " + outputs[j].first + " '" +
               other + "' name the same file: one would overwrite the other.";
    }
    // Comes after the pair test, because two outputs can clash even when no log files are in play.
    if (config.verbose < 1) continue;
    // Without -o the logs take the prefix "mem", which has no directory part and so lands in the
    // working directory.
    const std::string prefix = config.filename.empty() ? "mem" : config.filename;
    if (LogFileMayBe(prefix, path))
      return std::string(outputs[i].first) + " '" + path + "' has the name of a log file" +
             (config.filename.empty()
                  ? std::string(" of the working directory")
                  : " of -o '" + config.filename.substr(0, config.filename.size() - 1) + "'") +
             ": the log would overwrite it.";
  }
  return "";
}

// A size beyond all the memory a target has fails only once its buffer is
// mapped, or shrinks to the free memory with a warning that is easy to miss.
std::string CapacityProblem(const Configurator& config) {
  // -1 stands for a size that was not given, so the maximum is the largest size known to be asked
  // for. With 1 GiB from -m and a sweep up to 4 GiB, 4 GiB is tested; with neither, there is
  // nothing to check.
  const int64_t asked = std::max(config.mem_size, config.sweep ? config.sweep_to : -1);
  if (asked <= 0) return "";
  for (int32_t i = 0; i < config.cnt_mem; ++i) {
    MemoryCapacity capacity;
    // An unbound or interleaved buffer is not confined to one node, so it is held against the
    // whole machine. no_mem_bind must be tested before mem_nodes is read, since DeriveMemTargets
    // stores node 0 there only as a filler for an unbound target.
    if (config.mem_type != SYSMEM)
      capacity = DeviceCapacity(config.sysfs_root, config.mem_type, config.mem_path);
    else if (config.no_mem_bind || !config.interleave.empty() ||
             i >= static_cast<int32_t>(config.mem_nodes.size()))
      capacity = SystemCapacity(config.sysfs_root);
    else
      capacity = NodeCapacity(config.sysfs_root, config.mem_nodes[i]);
    // No node can hold more than the machine, whose total is always known.
    if (config.mem_type == SYSMEM && capacity.bytes <= 0)
      capacity = SystemCapacity(config.sysfs_root);
    // A capacity that is still unknown refuses nothing, and a size equal to the capacity passes.
    if (capacity.bytes > 0 && asked > capacity.bytes)
      return "Invalid memory-size. (mem_size <= " + std::to_string(capacity.bytes) + ", " +
             capacity.what + "): " + std::to_string(asked);
  }
  return "";
}

// The message is flushed before the usage text so that the two keep their order on a shared
// terminal. Callers count on this not returning: CheckMemNode indexes the node list right after
// rejecting an index outside it.
void Configurator::RejectWithUsage(const std::string& message) {
  std::cerr << MIVO_ERROR << message;
  std::cerr.flush();
  Usage();
  std::cout.flush();
  exit_failure();
}

// Refuses conflicts first, then fills in missing values, then checks what was derived. The first
// problem found ends the run, so each step may rely on the ones before it. The parsed options,
// numa_info_ and cpu_info_ must be complete before the call.
void Configurator::ValidateOptions() {
  const std::string c2c_problem = C2cProblem(*this);
  if (!c2c_problem.empty()) fail(c2c_problem);
  if (repeat > 1 && matrix) fail("--repeat can't be used with --matrix.");
  const std::string interleave_problem = InterleaveProblem(*this);
  if (!interleave_problem.empty()) fail(interleave_problem);
  const std::string output_problem = OutputProblem(*this);
  if (!output_problem.empty()) fail(output_problem);
  const std::string clash_problem = OutputClashProblem(*this);
  if (!clash_problem.empty()) fail(clash_problem);
  const std::string survey_problem = SurveyProblem(*this);
  if (!survey_problem.empty()) fail(survey_problem);
  // Core-to-core and survey runs need no -B or -L command, so they leave before that test. The
  // sizes, targets and cpu_lists settled further down are therefore not set for them by this
  // method.
  if (c2c || survey) return;
  if (!do_bw && !do_lat && !do_loaded_lat) RejectWithUsage("Invalid options. (No command)\n");
  if (matrix) {
    const std::string problem = MatrixProblem(*this);
    if (!problem.empty()) fail(problem);
  }
  if (sweep) {
    const std::string problem = SweepProblem(*this);
    if (!problem.empty()) fail(problem);
  }
  if (!mixes.empty()) {
    if (!do_loaded_lat)
      fail("--mixes names the mixes of the loaded-latency search (-Z), which is not given.");
    if (ratio_given) fail("--mixes names the mixes itself: it can't be used with -r, -w or -n.");
  }
  if (scaling) {
    const std::string problem = ScalingProblem(*this);
    if (!problem.empty()) fail(problem);
  }

  const std::string target_problem = TargetChoiceProblem(*this);
  if (!target_problem.empty()) fail(target_problem);
  // The order matters from here on. DeriveSizes settles mem_size, and DeriveMemTargets settles
  // cnt_mem and the node lists; the capacity, layout and page-size checks read those results and
  // must follow.
  CheckProcessorChoice();
  CheckMemNode();
  CheckWidth();
  DeriveSizes();
  DeriveMemTargets();
  const std::string capacity_problem = CapacityProblem(*this);
  if (!capacity_problem.empty()) fail(capacity_problem);
  const std::string layout_problem = KnownLayoutProblem(*this);
  if (!layout_problem.empty()) fail(layout_problem);
  CheckPageSize();
  // The node from -C replaces the one found for each target, which needs cpu_nodes to hold cnt_mem
  // entries already. bw_mode changes only after DeriveSizes has tested it, so this assignment does
  // not set off the demand for -M that comes with -T.
  if (bind_cpu_node != -1) {
    for (int32_t i = 0; i < cnt_mem; ++i) cpu_nodes[i] = bind_cpu_node;
    bw_mode = 1;
  }
  cpu_lists.clear();
  // Each node gets a list, an empty one if it has no processors, so that the index stays the node
  // ID. Skipping such a node would shift all the later ones.
  for (const auto& node : numa_info_.numa_list) {
    std::vector<cpu_ctx> list;
    if (node.has_cpu) {
      for (int32_t cpu : node.cpus) {
        if (cpu >= 0 && static_cast<size_t>(cpu) < numa_info_.cpu_list.size())
          list.push_back(numa_info_.cpu_list[cpu]);
      }
    }
    cpu_lists.push_back(list);
  }
  NarrowToAllowedProcessors();
  if ((do_bw || do_loaded_lat) && mem_type == DEVDAX) fail("devdax mode can't measure bandwidth.\n");
  // Comes last so that the node of the latency processor also replaces any -1 that
  // NarrowToAllowedProcessors left behind.
  if (lat_cpu_ctx.cpu_id != -1) {
    for (int32_t i = 0; i < cnt_mem; ++i) cpu_nodes[i] = lat_cpu_ctx.numa_id;
  }
}

bool Configurator::MayRunOn(int32_t cpu) const {
  // An empty allowed_cpus means no restriction, so every processor qualifies.
  return allowed_cpus.empty() || std::find(allowed_cpus.begin(), allowed_cpus.end(), cpu) !=
                                     allowed_cpus.end();
}

// Inside a partial batch allocation the kernel refuses a pin outside the
// allocation, and a shared node's other processors belong to other jobs.
void Configurator::NarrowToAllowedProcessors() {
  if (allowed_cpus.empty()) return;
  // Counts the processors before narrowing, to compare with those kept. With 0-3 on one node, 4-7
  // on another and 2-5 allowed, online is 8 and kept becomes 2, 3, 4, 5. A list that loses all its
  // processors stays in place, so the index still equals the node ID.
  size_t online = 0;
  std::vector<int> kept;
  for (std::vector<cpu_ctx>& list : cpu_lists) {
    online += list.size();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this](const cpu_ctx& cpu) { return !MayRunOn(cpu.cpu_id); }),
               list.end());
    for (const cpu_ctx& cpu : list) kept.push_back(cpu.cpu_id);
  }
  // Equal counts mean that nothing was removed, so the run goes on without the warning.
  if (kept.size() == online) return;
  std::vector<int> allowed = allowed_cpus;
  std::sort(allowed.begin(), allowed.end());
  std::sort(kept.begin(), kept.end());
  if (kept.empty())
    fail("This process may run on processors " + vector_to_str_range(allowed, 0) +
         " only, and none of them is an online processor of a node: nothing to measure from.");
  const std::string kept_text = vector_to_str_range(kept, 0);
  // Losing every processor of the node named by -C is an error, because the user chose that node;
  // the node of a target is only reset further down.
  if (bind_cpu_node >= 0 && static_cast<size_t>(bind_cpu_node) < cpu_lists.size() &&
      cpu_lists[bind_cpu_node].empty())
    fail("Invalid cpunode " + std::to_string(bind_cpu_node) +
         ": none of its processors is among those this process may run on (" + kept_text + ").");
  // A target's own node may lie outside the allocation: the nearest allowed
  // node is then found as for a target without processors.
  for (int32_t i = 0; i < cnt_mem && static_cast<size_t>(i) < cpu_nodes.size(); ++i) {
    const int32_t node = cpu_nodes[i];
    if (node >= 0 && (static_cast<size_t>(node) >= cpu_lists.size() || cpu_lists[node].empty()))
      cpu_nodes[i] = -1;
  }
  warn(std::cerr, "Using the " + std::to_string(kept.size()) +
                      " processors this process may run on: " + kept_text + " (of " +
                      std::to_string(online) + " online); the others are left alone.\n");
}

// Keeps two ways of choosing processors apart: by node, mode or thread count on one side, by
// explicit processor on the other. The first block returns, so the later checks see only runs that
// leave the first way unused.
void Configurator::CheckProcessorChoice() {
  bool has_lat_cpu = lat_cpu_ctx.cpu_id != -1;
  bool has_load_cpus = !load_cpu_ctxs.empty();
  if (bind_cpu_node != -1 || n_thread != -1 || bw_mode == 1) {
    if (has_lat_cpu) RejectWithUsage("Invalid option. -C/-T/-j and -k can't be used together.\n");
    if (has_load_cpus) RejectWithUsage("Invalid option. -C/-T/-j and -l can't be used together.\n");
    return;
  }
  // Past this line at least one of the two choices was made, so unequal flags mean that the other
  // is missing. Leaving out both is allowed.
  if (!do_loaded_lat || (!has_lat_cpu && !has_load_cpus)) return;
  if (has_lat_cpu != has_load_cpus) fail("--loaded_latency need both lat_cpu and load_cpu.");
  for (const cpu_ctx& load : load_cpu_ctxs) {
    if (load.cpu_id == lat_cpu_ctx.cpu_id)
      fail("lat_cpu and load_cpu can't use same cpu_id. lat_cpu: " +
           std::to_string(lat_cpu_ctx.cpu_id) + ", load_cpu: " + std::to_string(load.cpu_id));
    // Core numbers can repeat between sockets, so the node has to match too: core 3 of node 0 and
    // core 3 of node 1 are different cores. Threads of one core compete for its resources, which
    // can disturb the latency figure, but the run may go on.
    if (load.core_id == lat_cpu_ctx.core_id && load.numa_id == lat_cpu_ctx.numa_id) {
      warn(std::cerr,
           "lat_cpu and load_cpu use same physical core. It is recommended that use another "
           "physical core.\n                lat_cpu : " +
               std::to_string(lat_cpu_ctx.cpu_id) +
               ", core_id: " + std::to_string(lat_cpu_ctx.core_id) +
               "\n                load_cpu: " + std::to_string(load.cpu_id) +
               ", core_id: " + std::to_string(load.core_id) + "\n");
      break;
    }
  }
}

void Configurator::CheckMemNode() {
  if (bind_mem_node == -1) return;
  const auto& nodes = numa_info_.numa_list;
  if (bind_mem_node < 0 || bind_mem_node >= static_cast<int32_t>(nodes.size()))
    RejectWithUsage("Invalid memnode.\n");
  if (!nodes[bind_mem_node].is_online)
    RejectWithUsage("Invalid memnode. Check if memory node is online.\n");
  if (mem_type == DEVDAX || mem_type == PMEM)
    RejectWithUsage("-M option can't be used together with -f or -g option.\n");
  // Both lists grow together, so one index describes one target. local_id is the node itself when
  // it has online processors, otherwise the nearest node that has some, or -1 when no single node
  // is nearest.
  mem_nodes.push_back(bind_mem_node);
  cpu_nodes.push_back(nodes[bind_mem_node].local_id);
}

void Configurator::CheckWidth() {
  // A width up to and including the processor's own passes. The message below tells only 512 from
  // the rest, so a further width would need its own wording.
  if (width <= cpu_info_.vector_width) return;
  fail("Unsupported width " + std::to_string(width) + ": " +
       (width == 512 ? "512-bit moves need AVX-512F" : "256-bit moves need AVX") +
       " with its register state enabled by the operating system; this processor offers " +
       std::to_string(cpu_info_.vector_width) + " bits.");
}

// Hugetlb pages come from per-node pools: one without a free page is refused
// here, before the clock test; a short one once the buffers are sized.
void Configurator::CheckPageSize() {
  // The default size draws on no hugetlb pool, so neither the memory kind nor a pool is checked.
  if (page_size == PageSize::kDefault) return;
  if (mem_type != SYSMEM)
    fail(std::string("--page-size ") + PageSizeName(page_size) +
         " applies to node memory only; it can't be used with -f or -g.");
  if (!IsHugetlb(page_size)) return;
  // Only a latency run knows its buffer now: the -m size, 2 GiB without it.
  const bool exact = do_lat && !do_bw && !do_loaded_lat;
  // When the buffer is not known yet, a need of one page still detects an empty pool. For a
  // latency run this relies on DeriveSizes having filled in mem_size.
  const int64_t needed = exact ? HugePagesFor({mem_size}, page_size) : 1;
  for (int32_t i = 0; i < cnt_mem; ++i) {
    // An unbound target passes -1 and not the filler node 0 from mem_nodes, which would tie the
    // question to a node the user never chose.
    const int32_t node =
        no_mem_bind || i >= static_cast<int32_t>(mem_nodes.size()) ? -1 : mem_nodes[i];
    const std::string problem = EmptyHugePoolProblem(sysfs_root, node, page_size, needed, exact);
    if (!problem.empty()) fail(problem);
  }
}

// Settles iter, the read/write ratio and the buffer size. Bandwidth and loaded-latency runs take
// the first branch and return, even if latency is measured too; a missing -m stays -1 for them,
// and only a latency run without a sweep gets the 2 GiB default.
void Configurator::DeriveSizes() {
  // The added passes must not push a huge -i past the 32-bit range.
  auto add_iter = [this](int32_t base, int32_t extra) {
    // The sum is formed in 64 bits so that the range test sees the true value. In the bandwidth
    // branch 0 becomes 14 and 20 becomes 24; in the latency branch 0 becomes 2 and 5 becomes 6.
    int64_t value = iter == 0 ? base : static_cast<int64_t>(iter) + extra;
    if (value > INT32_MAX) fail("Invalid iter. Too large: " + std::to_string(iter));
    iter = static_cast<int32_t>(value);
  };
  if (do_bw || do_loaded_lat) {
    add_iter(14, 4);
    // A sweep sizes its own working sets; -m only ends them.
    if (sweep && sweep_to < 0) sweep_to = mem_size;
    // sweep_to is still -1 when neither the sweep nor -m gave an end, and then there is nothing to
    // compare the start with.
    if (sweep && sweep_to > 0 && sweep_from > sweep_to)
      fail("--sweep starts at " + std::to_string(sweep_from) + " Byte, above the buffer of " +
           std::to_string(sweep_to) + " Byte.");
    if (mem_size != -1 && mem_size < kMinBandwidthMemSize && !sweep) {
      warn(std::cerr,
           "Memory size is not enough to measure bandwidth\n"
           "                It is recommended to set memory size to 100MiB\n");
    }
    // With no ratio set, the run only reads, as 1:0. An ordinary store normally brings its cache
    // line in first, so writes can't outnumber reads at the memory: 2:1 passes, while 1:2 needs
    // non-temporal writes.
    if (r == 0 && w == 0) {
      r = 1;
    } else if (!non_temp_write && r < w) {
      RejectWithUsage(
          "Invalid r/w ratio. If not use non-temporal-write, read ratio must be larger than "
          "write ratio\n");
    }
    // --matrix is exempt because it picks the memory nodes itself.
    if (bw_mode == 1 && no_mem_bind && !matrix) RejectWithUsage("Invalid options. -T need memory bind (-M)\n");
    return;
  }
  add_iter(2, 1);
  // A sweep sizes its own working sets; -m only ends them.
  if (sweep) {
    if (sweep_to < 0) sweep_to = mem_size;
    if (sweep_to > 0 && sweep_from > sweep_to)
      fail("--sweep starts at " + std::to_string(sweep_from) + " Byte, above the buffer of " +
           std::to_string(sweep_to) + " Byte.");
    // Leaves mem_size as given, so a sweep without -m keeps -1 and skips the default and the
    // warning below.
    return;
  }
  if (mem_size == -1) {
    mem_size = kDefaultLatencyMemSize;
  } else if (mem_size < kDefaultLatencyMemSize) {
    warn(std::cerr,
         "Memory size is not enough to measure latency\n"
         "                It is recommended to set memory size to 2GiB\n");
  }
}

void Configurator::DeriveMemTargets() {
  // A count that is already set means the targets are settled; going on would add to them.
  if (cnt_mem != 0) return;
  if (no_mem_bind) {
    // An unbound run still has one target, so that loops up to cnt_mem run once. Node 0 is only a
    // filler, and -1 says that no processor node has been chosen.
    cnt_mem = 1;
    mem_nodes = {0};
    cpu_nodes = {-1};
    return;
  }
  const auto& nodes = numa_info_.numa_list;
  for (size_t n = 0; n < nodes.size(); ++n) {
    // Collects the online nodes without processors in rising order of ID, raising both lists and
    // the count in step. With processors on nodes 0 and 1 and memory alone on 2 and 3, the targets
    // are 2 and 3.
    if (nodes[n].is_online && !nodes[n].has_cpu) {
      mem_nodes.push_back(static_cast<int32_t>(n));
      cpu_nodes.push_back(nodes[n].local_id);
      ++cnt_mem;
    }
  }
  if (cnt_mem == 0) fail("Failed to find heterogenous memory devices\n");
}

// Switches do_spin off for one processor model up to stepping 2, whatever it was set to before,
// and leaves it alone otherwise. cpu_info_ must be filled in first.
void Configurator::ApplyModelRules() {
  if (cpu_info_.cpu_model == CpuInfo::EMR && cpu_info_.cpu_stepping <= 2) do_spin = false;
}

}  // namespace mivo
