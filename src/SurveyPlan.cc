// The survey's measurements as command lines, and the cuts that fit them to
// a budget: cheaper settings first, then fewer of the figures that repeat
// what another measurement already shows.
#include "SurveyPlan.h"

#include <algorithm>
#include <sstream>

#include "CacheInfo.h"
#include "MemoryCapacity.h"
#include "RunChecks.h"
#include "RunPlan.h"
#include "common.h"
#include "text_format.h"

namespace mivo {

namespace {

// Turns the machine's nodes and the user's narrowing options into a list of measurements, then
// makes that list cheaper until it fits a time budget. ReadSurveyScope must see the user's own
// configuration, since SurveyBase clears the choices it reads. SurveyItems builds the items from
// that scope, and FitBudget prices them and applies the entries of SurveyCuts in order. ItemConfig
// then turns one surviving item into a checked configuration, starting from what SurveyBase
// returns. The items' option words are shared state: builders write them, cuts search and rewrite
// them, and ItemConfig parses them, so a changed spelling has to change in all three places.
constexpr int64_t kMiB = 1048576;
// A latency buffer below this would leave the memory figure partly cached
// on machines whose caches sysfs does not describe.
constexpr int64_t kLeastChaseBytes = 256 * kMiB;

// Rounds up, so a size that is not a whole number of MiB never shrinks: 1 byte gives "1m" and 256
// MiB + 1 byte gives "257m".
std::string MiB(int64_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB) + "m"; }

// Searches by node number because offline nodes are left out of the scope, so a node's position in
// the vector need not be its number. The pointer is into scope.nodes and is null for a node not
// listed there.
const SurveyNode* Find(const SurveyScope& scope, int32_t node) {
  for (const SurveyNode& n : scope.nodes)
    if (n.node == node) return &n;
  return nullptr;
}

// An unknown cache size is -1, which gives -4 and so loses to the floor. A 36 MiB cache gives 144
// MiB and also takes the 256 MiB floor; a 100 MiB cache gives 400 MiB.
int64_t ChaseBytes(const SurveyNode* cpu_node) {
  const int64_t llc = cpu_node != nullptr ? cpu_node->last_level_bytes : -1;
  return std::max(4 * llc, kLeastChaseBytes);
}

// Adds nothing without a list, so the item keeps whatever processors its other options choose.
void AddLoadCpus(const SurveyScope& scope, std::vector<std::string>& args) {
  if (scope.load_cpus.empty()) return;
  args.push_back("-l");
  args.push_back(scope.load_cpus);
}

// The items of one processor node against one memory.
void AddPair(const SurveyScope& scope, int32_t cpu, int32_t mem, bool nearest,
             std::vector<SurveyItem>& items) {
  // `cpu` must be a node of the scope, because its entry is dereferenced further down without a
  // null check. SurveyItems keeps to this by passing only numbers out of its cpu_nodes.
  const std::string where = "node " + std::to_string(cpu) + " -> memory " + std::to_string(mem);
  const std::vector<std::string> bind = {"-C", std::to_string(cpu), "-M", std::to_string(mem)};
  // A size given with -m wins even below the 256 MiB floor. The same value is stored as
  // chase_bytes, from which the first cut derives its shorter sweep.
  const int64_t chase = scope.mem_size > 0 ? scope.mem_size : ChaseBytes(Find(scope, cpu));
  // Completes an option list and appends the item. `load_cpus` says whether this kind of
  // measurement takes the user's -l list; the latency and sweep items pass false and stay bound to
  // the node pair by -C and -M.
  auto add = [&](const std::string& kind, const std::string& what,
                 std::vector<std::string> args, bool load_cpus) {
    SurveyItem item;
    item.kind = kind;
    item.what = where + ": " + what;
    if (load_cpus && !scope.load_cpus.empty()) {
      // -l names the load processors, which -C and -T would choose otherwise.
      for (std::string& word : args)
        if (word == "-T") word = "-B";
      args.insert(args.end(), {"-M", std::to_string(mem)});
      if (kind == "loaded latency") {
        // Its chase needs a processor of its own: the first of -l's.
        const std::vector<int> cpus = str_range_to_vector(scope.load_cpus);
        // With -l naming 2,3,4 the chase gets -k 2 and the load gets -l 3,4. The list is rebuilt
        // from single numbers because the text the user gave may hold ranges.
        std::string rest;
        for (size_t i = 1; i < cpus.size(); ++i) rest += (i == 1 ? "" : ",") + std::to_string(cpus[i]);
        args.insert(args.end(), {"-k", std::to_string(cpus.empty() ? 0 : cpus[0]), "-l", rest});
      } else {
        AddLoadCpus(scope, args);
      }
    } else {
      args.insert(args.end(), bind.begin(), bind.end());
    }
    item.args = std::move(args);
    item.cpu_node = cpu;
    item.mem_node = mem;
    item.nearest = nearest;
    item.chase_bytes = chase;
    items.push_back(std::move(item));
  };
  add("latency", "burst and delayed latency", {"-L", "-m", MiB(chase), "--placement"}, false);
  if (nearest) add("sweep", "latency sweep", {"-L", "--sweep"}, false);
  // Bandwidth needs a processor to drive it and one to load; loaded latency
  // one to chase and one to load, which -l must name both of.
  const int32_t own = Find(scope, cpu)->processors;
  // Counts the processors in the user's list, not the characters or ranges: it decides below
  // whether enough of them are named.
  const size_t listed = str_range_to_vector(scope.load_cpus).size();
  // With -l the node's own processor count does not matter, since the load runs on the listed
  // ones.
  if (scope.load_cpus.empty() ? own >= 2 : listed >= 2) {
    std::vector<std::string> peak = {"-T", "-a", "--placement"};
    if (scope.mem_size > 0) peak.insert(peak.end(), {"-m", MiB(scope.mem_size)});
    add("bandwidth", "peak bandwidth of the six basic mixes", peak, true);
    if (nearest) {
      // -m ends the sweep, as it would alone.
      std::vector<std::string> sweep = {"-T", "--sweep", "--placement"};
      if (scope.mem_size > 0) sweep.insert(sweep.end(), {"-m", MiB(scope.mem_size)});
      add("bandwidth sweep", "bandwidth sweep of reads, one load core and all", sweep, true);
    }
  }
  // Three listed processors are needed, not two: the first leaves the list to become -k, and the
  // two that remain give -l its main processor and one to load.
  if (scope.load_cpus.empty() ? own >= 2 : listed >= 3) {
    add("loaded latency", "loaded latency of reads", {"-Z"}, true);
    add("loaded latency", "loaded latency of 2:1 with non-temporal writes",
        {"-Z", "-r", "2", "-w", "1", "-n"}, true);
  }
}

// Drops the items `drop` names; what it dropped, "" for none.
std::string Drop(std::vector<SurveyItem>& items, const std::function<bool(const SurveyItem&)>& drop,
                 const std::string& what) {
  const size_t before = items.size();
  // remove_if keeps the order of the remaining items, so the nearest node's measurements stay
  // ahead of the others after a cut.
  items.erase(std::remove_if(items.begin(), items.end(), drop), items.end());
  return items.size() == before ? "" : what;
}

// Changes the items `change` returns true for; what it changed, "" for none.
std::string Change(std::vector<SurveyItem>& items,
                   const std::function<bool(SurveyItem&)>& change, const std::string& what) {
  bool changed = false;
  // change(item) stands before `changed` on purpose. The other way round, || would skip the call
  // once one item had changed, and the later items would keep their old settings.
  for (SurveyItem& item : items) changed = change(item) || changed;
  return changed ? what : "";
}

// Compares whole words, so "--sweep" no longer matches once a cut has turned it into
// "--sweep=4k:128m".
bool Has(const SurveyItem& item, const std::string& word) {
  return std::find(item.args.begin(), item.args.end(), word) != item.args.end();
}

// Recognises the mix by its -n, which of the two loaded latency items only the 2:1 one carries.
// Giving -n to another loaded latency item would make the cuts drop that one as well.
bool IsMix21(const SurveyItem& item) { return item.kind == "loaded latency" && Has(item, "-n"); }

}  // namespace

SurveyScope ReadSurveyScope(const Configurator& config) {
  SurveyScope scope;
  scope.cpu_node = config.bind_cpu_node;
  scope.mem_node = config.bind_mem_node;
  scope.load_cpus = config.load_cpus_text;
  // Without -m the scope keeps its -1, which makes AddPair size the buffer from the cache.
  if (config.mem_size_given) scope.mem_size = config.mem_size;
  const auto& list = config.numa_info_.numa_list;
  for (size_t n = 0; n < list.size(); ++n) {
    if (!list[n].is_online) continue;
    SurveyNode node;
    node.node = static_cast<int32_t>(n);
    node.has_cpu = list[n].has_cpu;
    // Clamps a negative capacity to 0, the value that the tests in SurveyItems read as "no
    // memory".
    node.memory_bytes = std::max<int64_t>(NodeCapacity(config.sysfs_root, node.node).bytes, 0);
    // A node with processors counts as its own nearest; local_id is consulted for memory-only
    // nodes alone.
    node.nearest_cpu_node = list[n].has_cpu ? node.node : list[n].local_id;
    std::vector<int32_t> cpus;
    for (const auto& cpu : config.numa_info_.cpu_list)
      if (cpu.is_online && cpu.cpu_id >= 0 && cpu.numa_id == node.node &&
          config.MayRunOn(cpu.cpu_id))
        cpus.push_back(cpu.cpu_id);
    // Counts only online processors this process may run on, so a node with has_cpu set can still
    // end up with 0. SurveyItems leaves such a node out as a place to measure from.
    node.processors = static_cast<int32_t>(cpus.size());
    for (int32_t cpu : cpus)
      node.last_level_bytes =
          std::max(node.last_level_bytes, LastLevelCache(config.sysfs_root, cpu).bytes);
    // The sum covers every online node, whatever -C says; the core-to-core item is decided and
    // sized from it.
    scope.processors += node.processors;
    scope.nodes.push_back(node);
  }
  return scope;
}

std::vector<SurveyItem> SurveyItems(const SurveyScope& scope) {
  std::vector<int32_t> cpu_nodes, memory_only;
  for (const SurveyNode& node : scope.nodes) {
    if (node.has_cpu && node.processors > 0 && (scope.cpu_node < 0 || node.node == scope.cpu_node))
      cpu_nodes.push_back(node.node);
    if (!node.has_cpu && node.memory_bytes > 0 &&
        (scope.mem_node < 0 || node.node == scope.mem_node))
      memory_only.push_back(node.node);
  }
  // Every later step may rely on at least one entry in cpu_nodes, the fallback to cpu_nodes[0]
  // among them.
  if (cpu_nodes.empty())
    fail(scope.cpu_node < 0 ? "--survey finds no node with online processors."
                            : "--survey: node " + std::to_string(scope.cpu_node) +
                                  " has no online processor to measure from.");
  // Non-null from here on whenever -M was given, since the check below fails for an unknown node;
  // the loop dereferences it on that ground.
  const SurveyNode* asked = scope.mem_node < 0 ? nullptr : Find(scope, scope.mem_node);
  if (scope.mem_node >= 0 && (asked == nullptr || asked->memory_bytes <= 0))
    fail("--survey: node " + std::to_string(scope.mem_node) + " has no memory to measure.");

  std::vector<SurveyItem> items;
  // Each processor node against its own memory, then the memory-only nodes
  // from the processor node nearest them (or -C's).
  bool nearest = true;
  for (int32_t cpu : cpu_nodes) {
    const SurveyNode* node = Find(scope, cpu);
    const int32_t mem = scope.mem_node >= 0 ? scope.mem_node : cpu;
    // A processor node without memory of its own has no local pair to measure, but it still counts
    // for the matrix.
    if (scope.mem_node < 0 && node->memory_bytes <= 0) continue;
    // When -M names a memory-only node, the loop over memory_only adds its pair; going on here
    // would measure it twice.
    if (scope.mem_node >= 0 && !asked->has_cpu) break;
    AddPair(scope, cpu, mem, nearest, items);
    // Only the first pair added is marked nearest, and only that pair gets the two sweeps. If no
    // processor node has memory, the mark passes to the first memory-only node.
    nearest = false;
    if (scope.mem_node >= 0) break;
  }
  for (int32_t mem : memory_only) {
    int32_t cpu = scope.cpu_node >= 0 ? scope.cpu_node : Find(scope, mem)->nearest_cpu_node;
    // The nearest node may be unknown or have no processor this process may use; the first usable
    // processor node then stands in.
    if (std::find(cpu_nodes.begin(), cpu_nodes.end(), cpu) == cpu_nodes.end()) cpu = cpu_nodes[0];
    AddPair(scope, cpu, mem, nearest, items);
    nearest = false;
  }
  // The node matrix only where there are several nodes and neither -M nor
  // -C chose one.
  size_t memories = memory_only.size();
  for (int32_t cpu : cpu_nodes) memories += Find(scope, cpu)->memory_bytes > 0 ? 1 : 0;
  // One processor node with memory plus one memory-only node makes two memories, so the matrix is
  // taken even though there is a single processor node.
  if (scope.cpu_node < 0 && scope.mem_node < 0 && (cpu_nodes.size() > 1 || memories > 1)) {
    SurveyItem latency;
    latency.kind = "matrix";
    latency.what = "every processor node -> every memory: latency";
    latency.args = {"--matrix", "-L"};
    items.push_back(latency);
    bool loads = true;
    // One node with a single processor is enough to leave out the bandwidth matrix, as its row
    // would have a driver and nothing to load.
    for (int32_t cpu : cpu_nodes) loads = loads && Find(scope, cpu)->processors >= 2;
    if (loads) {
      SurveyItem bandwidth = latency;
      bandwidth.what = "every processor node -> every memory: bandwidth";
      bandwidth.args = {"--matrix", "-B"};
      items.push_back(bandwidth);
    }
  }
  if (scope.processors >= 2) {
    SurveyItem c2c;
    c2c.kind = "c2c";
    c2c.what = "core-to-core handoff";
    c2c.args = {"--c2c"};
    // Past 64 processors --c2c samples one per last-level cache; every other
    // processor would be more pairs, not fewer.
    c2c.sampled = scope.processors > 64 && scope.load_cpus.empty();
    c2c.processors = scope.load_cpus.empty()
                         ? scope.processors
                         : static_cast<int32_t>(str_range_to_vector(scope.load_cpus).size());
    AddLoadCpus(scope, c2c.args);
    items.push_back(c2c);
  }
  return items;
}

// The order is part of the behaviour: FitBudget stops at the first point that fits, so later
// entries are given up last, and some entries rely on earlier ones having run. Each entry must
// return "" when it finds nothing to change, or the plan would report a cut that saved nothing.
const std::vector<SurveyCut>& SurveyCuts() {
  static const std::vector<SurveyCut> kCuts = {
      [](std::vector<SurveyItem>& items) {
        return Change(items, [](SurveyItem& item) {
          // few_hops doubles as the mark that this cut has been applied.
          if (item.kind != "sweep" || item.few_hops) return false;
          for (std::string& word : item.args)
            if (word == "--sweep") word = "--sweep=4k:" + MiB(item.chase_bytes / 2);
          item.few_hops = true;
          return true;
        }, "sweep: working sets up to half the latency buffer, a tenth of the hops");
      },
      [](std::vector<SurveyItem>& items) {
        return Change(items, [](SurveyItem& item) {
          // The two matrix items share one kind, so the absence of -B tells the latency one apart.
          const bool latency =
              item.kind == "latency" || (item.kind == "matrix" && !Has(item, "-B"));
          if (!latency || item.few_hops) return false;
          item.few_hops = true;
          return true;
        }, "latency: a tenth of the hops, random chain only");
      },
      [](std::vector<SurveyItem>& items) {
        return Change(items, [](SurveyItem& item) {
          if (item.kind != "matrix" || !Has(item, "-L")) return false;
          for (std::string& word : item.args)
            if (word == "-L") word = "-Y";
          return true;
        }, "node matrix: burst latency only (-Y)");
      },
      [](std::vector<SurveyItem>& items) {
        return Change(items, [](SurveyItem& item) {
          const bool bandwidth = item.kind == "bandwidth" || (item.kind == "matrix" && Has(item, "-B"));
          if (!bandwidth || Has(item, "-i")) return false;
          item.args.insert(item.args.end(), {"-i", "1"});
          return true;
        }, "bandwidth: the fewest one-second samples (-i 1)");
      },
      [](std::vector<SurveyItem>& items) {
        return Change(items, [](SurveyItem& item) {
          if (item.kind != "loaded latency" || !item.loaded_delays.empty()) return false;
          item.loaded_delays = {0, 16, 64, 256, 1024, 8192};
          return true;
        }, "loaded latency: six fixed delays (0, 16, 64, 256, 1024, 8192) instead of the search");
      },
      [](std::vector<SurveyItem>& items) {
        return Change(items, [](SurveyItem& item) {
          // Every other one of fewer than four would leave no pair.
          if (item.kind != "c2c" || item.sampled || item.processors < 4 ||
              Has(item, "--c2c-every=2"))
            return false;
          item.args.push_back("--c2c-every=2");
          return true;
        }, "core-to-core: every other processor (--c2c-every=2)");
      },
      [](std::vector<SurveyItem>& items) {
        return Change(items, [](SurveyItem& item) {
          if (item.kind != "sweep" || !Has(item, "-L")) return false;
          for (std::string& word : item.args)
            if (word == "-L") word = "-Y";
          return true;
        }, "sweep: the burst chase only (-Y)");
      },
      [](std::vector<SurveyItem>& items) {
        return Change(items, [](SurveyItem& item) {
          if (item.kind != "bandwidth sweep" || Has(item, "-j")) return false;
          // An item built from the user's -l has no node binding to narrow, so its list is
          // shortened instead: eight processors starting 0,1 become "0,1". Without -l the added -j
          // 2 does the job.
          auto list = std::find(item.args.begin(), item.args.end(), "-l");
          if (list == item.args.end()) {
            item.args.insert(item.args.end(), {"-j", "2"});
            return true;
          }
          // -l names the main thread's processor first, then the load's.
          const std::vector<int> cpus = str_range_to_vector(*(list + 1));
          if (cpus.size() <= 2) return false;
          *(list + 1) = std::to_string(cpus[0]) + "," + std::to_string(cpus[1]);
          return true;
        }, "bandwidth sweep: the one-core curve only");
      },
      [](std::vector<SurveyItem>& items) {
        return Drop(items, [](const SurveyItem& item) { return IsMix21(item) && !item.nearest; },
                    "loaded latency of 2:1 non-temporal: only on the nearest node");
      },
      [](std::vector<SurveyItem>& items) {
        return Drop(items, [](const SurveyItem& item) {
          const bool own = item.kind == "latency" || item.kind == "bandwidth" ||
                           item.kind == "loaded latency";
          // Equal node numbers mean a processor node against its own memory. Pairs with a
          // memory-only node differ in the two and survive this cut.
          return own && !item.nearest && item.cpu_node == item.mem_node;
        }, "the other processor nodes: only the node matrix measures them");
      },
      [](std::vector<SurveyItem>& items) {
        // An earlier cut already removed this mix from the other nodes, so what goes here is the
        // nearest node's.
        return Drop(items, IsMix21, "loaded latency of 2:1 non-temporal");
      },
      [](std::vector<SurveyItem>& items) {
        return Drop(items, [](const SurveyItem& item) {
          return item.kind == "matrix" && Has(item, "-B");
        }, "the bandwidth matrix");
      },
      [](std::vector<SurveyItem>& items) {
        return Change(items, [](SurveyItem& item) {
          // Works on the six delays set by the earlier cut: 6 is above 3, so they are replaced. An
          // item still on the search has an empty list and is left alone.
          if (item.kind != "loaded latency" || item.loaded_delays.size() <= 3) return false;
          item.loaded_delays = {0, 256, 8192};
          return true;
        }, "loaded latency: three fixed delays (0, 256, 8192)");
      },
      [](std::vector<SurveyItem>& items) {
        // The other processor nodes' own items went in an earlier cut, so what is left that is not
        // nearest belongs to memory-only nodes. Tried before that cut, this one would drop more
        // than its text says.
        return Drop(items, [](const SurveyItem& item) {
          return item.kind == "loaded latency" && !item.nearest;
        }, "loaded latency of the memory-only nodes");
      },
  };
  return kCuts;
}

// With fixed_s 20 and items of 300 and 400 s the total is 720 s. Against a budget of 600 s, a cut
// that brings the second item down to 250 s gives 570 s, and the remaining cuts are not applied to
// the plan.
SurveyFit FitBudget(std::vector<SurveyItem> items, double budget_s, double fixed_s,
                    const std::function<double(const SurveyItem&)>& cost) {
  // Also stores each item's seconds, so it has to run again after a cut that changed something;
  // otherwise the plan would show the old times.
  auto price = [&](std::vector<SurveyItem>& list) {
    double total = fixed_s;
    for (SurveyItem& item : list) {
      item.seconds = cost(item);
      total += item.seconds;
    }
    return total;
  };
  SurveyFit fit;
  fit.total_s = price(items);
  size_t next = 0;
  const std::vector<SurveyCut>& cuts = SurveyCuts();
  for (; next < cuts.size() && fit.total_s > budget_s; ++next) {
    const std::string what = cuts[next](items);
    if (what.empty()) continue;
    fit.cuts.push_back(what);
    fit.total_s = price(items);
  }
  fit.fits = fit.total_s <= budget_s;
  // The copy must be taken before the remaining cuts run below, because they change `items` in
  // place and would otherwise cut the plan itself beyond what the budget needs.
  fit.items = items;
  fit.least_s = fit.total_s;
  // The least the survey would take: the remaining cuts too.
  bool more = false;
  // The cut is called before `more` is looked at, so || cannot skip it. These cuts count towards
  // least_s only and are not added to fit.cuts.
  for (; next < cuts.size(); ++next) more = !cuts[next](items).empty() || more;
  if (more) fit.least_s = price(items);
  return fit;
}

Configurator SurveyBase(const Configurator& config) {
  // A copy keeps the platform and the clock test's figures; what the
  // survey's own command line set is undone, so that each item's options
  // alone choose what it measures.
  Configurator base(config);
  base.survey = false;
  base.survey_dir.clear();
  base.budget_s = 600;
  base.plan = false;
  base.json_path.clear();
  // From here on the node, processor and size choices are unset. The scope has already carried
  // them into the items' own words, and a leftover binding would also reach items that name none,
  // such as the matrix.
  base.bind_cpu_node = -1;
  base.bind_mem_node = -1;
  base.cnt_mem = 0;
  base.no_mem_bind = true;
  base.load_cpu_ctxs.clear();
  base.load_cpus_text.clear();
  base.lat_cpu_ctx.cpu_id = -1;
  base.mem_size = -1;
  base.mem_size_given = false;
  return base;
}

Configurator ItemConfig(const Configurator& base, const SurveyItem& item) {
  Configurator config = base;
  // The first word stands in for the program's name, which item.args leaves out.
  std::vector<std::string> words = {"mivo"};
  words.insert(words.end(), item.args.begin(), item.args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings inside `words`, so `words` must not grow or be reassigned
  // until parsing is over.
  for (std::string& word : words) argv.push_back(&word[0]);
  // The closing null is not counted in the argument count passed below, as with main's own argv.
  argv.push_back(nullptr);
  config.ParseOptions(static_cast<int>(words.size()), argv.data());
  config.ValidateOptions();
  // Runs on the parsed and validated options, so an item that cannot be measured ends the program
  // with the reason instead of starting.
  const std::string problem = MeasurementProblem(config);
  if (!problem.empty()) fail(problem);
  config.ApplyModelRules();
  // No word in item.args carries these two, so they are set directly; a plan's command line alone
  // does not reproduce an item that was cut this way.
  config.few_latency_hops = item.few_hops;
  config.loaded_delays = item.loaded_delays;
  return config;
}

std::string SurveyPlanText(const SurveyFit& fit, double budget_s) {
  std::ostringstream out;
  out << "Survey plan: " << fit.items.size() << " measurements within a budget of "
      << DurationText(budget_s) << "\n";
  for (size_t i = 0; i < fit.items.size(); ++i) {
    const SurveyItem& item = fit.items[i];
    // A first line may read "1. latency: node 0 -> memory 0: burst and delayed latency (mivo -L -m
    // 256m --placement -C 0 -M 0)", followed by its time.
    out << i + 1 << ". " << item.kind << ": " << item.what << " (mivo";
    for (const std::string& word : item.args) out << " " << word;
    out << ")";
    // Settings that the printed command line cannot show are spelled out after it.
    if (item.few_hops) out << ", a tenth of the hops";
    if (!item.loaded_delays.empty()) {
      out << ", delays";
      for (size_t d = 0; d < item.loaded_delays.size(); ++d)
        out << (d == 0 ? " " : ",") << item.loaded_delays[d];
    }
    out << "; about " << DurationText(item.seconds) << "\n";
  }
  if (!fit.cache_reached.empty())
    out << "cache reached by the processors: " << fit.cache_reached
        << "; the load measurements' cache warnings use it\n";
  for (const std::string& cut : fit.cuts) out << "cut to fit the budget: " << cut << "\n";
  out << "total: about " << DurationText(fit.total_s) << " (" << Fixed2(fit.total_s)
      << " s, clock test and report included)\n";
  return out.str();
}

// Carries the same plan as SurveyPlanText, with times as plain seconds, and adds least_s. "delays"
// and "cache_reached" appear only when they hold something, so a reader must allow for their
// absence.
nlohmann::json SurveyPlanJson(const SurveyFit& fit, double budget_s) {
  nlohmann::json items = nlohmann::json::array();
  for (const SurveyItem& item : fit.items) {
    nlohmann::json entry = {{"kind", item.kind},
                            {"what", item.what},
                            {"command_line", item.args},
                            {"few_hops", item.few_hops},
                            {"planned_s", item.seconds}};
    if (!item.loaded_delays.empty()) entry["delays"] = item.loaded_delays;
    items.push_back(entry);
  }
  nlohmann::json plan = {{"budget_s", budget_s}, {"total_s", fit.total_s},
                         {"least_s", fit.least_s}, {"cuts", fit.cuts}, {"items", items}};
  if (!fit.cache_reached.empty()) plan["cache_reached"] = fit.cache_reached;
  return plan;
}

}  // namespace mivo
