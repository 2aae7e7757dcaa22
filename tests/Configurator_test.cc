/*
 * Checks how a Configurator turns command-line words into settings: which lines are refused and
 * with what text, which values are derived, and what a fresh record holds. Lines meant to be
 * refused are parsed inside RunCaptured, which hands back the exit code and both output streams;
 * where the record itself is inspected, the parse usually runs in the test's own process.
 * ParseStaged validates against a staged topology, so node and processor numbers in the tables
 * refer to that and not to the machine running the tests. The clock checks first pass in simulated
 * clocks with known answers, then time the real counter and compare it with the kernel's figure.
 */
#include "Configurator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ClockTest.h"
#include "staged_options.h"
#include "test_support.h"

using mivo::Configurator;
using mivo_test::Captured;
using mivo_test::ParseStaged;
using mivo_test::RunCaptured;

namespace {

// A refusal is observed as an exit code plus text, so the parse runs under RunCaptured and the
// test can carry on with its next row. The record is built inside the lambda and is gone
// afterwards: use this for what a parse prints, not for the values it keeps.
Captured ParseInChild(const std::vector<std::string>& args) {
  return RunCaptured([&] {
    Configurator config;
    ParseStaged(config, args);
  });
}

// Finding this line on stdout is how the tests tell that the general usage was printed, so it has
// to match the usage text character by character.
const char kUsageMark[] = "Usage: sudo ./mivo [command] [options]";

// Labels a row in test output. The separator is added once there is text before it, so {"-L",
// "-m", "1x"} becomes "-L -m 1x"; an empty last argument shows as a trailing space.
std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

// One command line that must be refused. The message is held without the MIVO_ERROR prefix and the
// closing newline, because the test body adds both before it searches stderr.
struct Rejection {
  std::vector<std::string> args;
  std::string message;
  bool usage;  // the general usage follows on stdout
};
// GoogleTest finds this printer by argument-dependent lookup, so it must stay in the same
// namespace as Rejection. Without it a failing row would be shown as raw bytes instead of its
// command line.
void PrintTo(const Rejection& row, std::ostream* os) { *os << Joined(row.args); }

// The fixture holds no state. The tables below are separate instantiations of this one suite, and
// each needs its own prefix, since the prefix is part of the test's full name.
class RejectedCommandLine : public ::testing::TestWithParam<Rejection> {};

// Each row is judged on three things: exit code 1, the message on stderr, and whether the usage
// appeared on stdout. A new refusal therefore needs a table row and no new code.
TEST_P(RejectedCommandLine, ExitsOneWithMessageOnStderr) {
  const Rejection& row = GetParam();
  Captured run = ParseInChild(row.args);
  EXPECT_EQ(run.exit_code, 1);
  // Prefix, message and newline are searched as one string. Other output may stand before or after
  // it, but a message that gained or lost words at either end no longer matches.
  EXPECT_NE(run.err.find(std::string(MIVO_ERROR) + row.message + "\n"), std::string::npos)
      << "stderr: " << run.err;
  // Compares two booleans, so it works both ways: a row marked false fails when the usage is
  // printed, just as a row marked true fails when it is missing.
  EXPECT_EQ(run.out.find(kUsageMark) != std::string::npos, row.usage) << "stdout: " << run.out;
}

// The upper limit in the thread messages comes from the machine that runs the tests, unlike the
// processor limits of -k and -l, which come from the staged topology. The expected text therefore
// has to be built at run time.
std::string OnlineCpus() { return std::to_string(sysconf(_SC_NPROCESSORS_ONLN)); }

// Rows for the range and size readers. The two long numbers fail at different steps:
// 99999999999999999999 is about 1e20 and does not fit in 64 bits as a number, so it is plainly
// invalid; 99999999999 does fit, but times 2^30 it is about 1.07e20, above the 64-bit limit of
// about 9.2e18, which gives the "too large" text. For "0-2-4" the message quotes just the leftover
// "-4".
INSTANTIATE_TEST_SUITE_P(Helpers, RejectedCommandLine, ::testing::Values(
    Rejection{{"-L", "-l", "1;2"}, "Invalud range value: ;", false},
    Rejection{{"-L", "-l", "3-1"}, "Invalid range value. Check range value: 3-1", false},
    Rejection{{"-L", "-l", "-2"}, "Invalid range value. Check range value: -2", false},
    Rejection{{"-L", "-l", "0-2-4"}, "Invalid range value. Check range value: -4", false},
    Rejection{{"-L", "-m", "1x"}, "Invalid memory size: 1x", false},
    Rejection{{"-L", "-m", "1.5G"}, "Invalid memory size: 1.5G", false},
    Rejection{{"-L", "-m", "10T"}, "Invalid memory size: 10T", false},
    Rejection{{"-L", "-m", "g"}, "Invalid memory size: g", false},
    Rejection{{"-L", "-m", "x12"}, "Invalid memory size: x12", false},
    Rejection{{"-L", "-m", "99999999999999999999"}, "Invalid memory size: 99999999999999999999",
              false},
    Rejection{{"-L", "-m", "99999999999g"}, "Invalid memory size (too large): 99999999999g",
              false}));

// Refused before anything is printed or measured.
INSTANTIATE_TEST_SUITE_P(Outputs, RejectedCommandLine, ::testing::Values(
    Rejection{{"-I", "--csv=/tmp/mivo-i.csv"},
              "--csv exports measured figures, and -I measures none: it can't be used with -I "
              "(--json writes the topology).", false},
    Rejection{{"-I", "--json", "/tmp/mivo-i.json", "--prometheus", "/tmp/mivo-i.prom"},
              "--prometheus exports measured figures, and -I measures none: it can't be used "
              "with -I (--json writes the topology).", false},
    Rejection{{"-Y", "-m", "1m", "--json", "/tmp/mivo-same.out", "--csv", "/tmp/mivo-same.out"},
              "--json '/tmp/mivo-same.out' and --csv '/tmp/mivo-same.out' name the same file: "
              "one would overwrite the other.", false}));

// Values are refused one option at a time here. Size suffixes are applied before the range check,
// so the messages quote bytes: -1k is reported as -1024 and 16k as 16384. An unreadable stride
// such as 1x gets the memory-size message. The limit 5 for -k and -l counts the staged processors
// 0 to 4, and processor 4 passes that limit but is then refused as offline.
INSTANTIATE_TEST_SUITE_P(Options, RejectedCommandLine, ::testing::Values(
    Rejection{{"-L", "-m", "0"}, "Invalid memory-size. (mem_size > 0): 0", false},
    Rejection{{"-L", "-m", "-1k"}, "Invalid memory-size. (mem_size > 0): -1024", false},
    Rejection{{"-L", "-o", ""}, "Invalid output", false},
    Rejection{{"-L", "-c", "3"}, "Invalid chunk-size: 3", false},
    Rejection{{"-L", "-c", "00"}, "Invalid chunk-size: 00", false},
    Rejection{{"-L", "-C", "x"}, "Invalid cpunode: x", false},
    Rejection{{"-L", "-C", "9"}, "Invalid cpunode: 9", false},
    Rejection{{"-L", "-C", "1"}, "Invalid cpunode: 1", false},   // offline
    Rejection{{"-L", "-C", "3"}, "Invalid cpunode: 3", false},   // memory-only
    Rejection{{"-L", "-C", "-1"}, "Invalid cpunode: -1", false},
    Rejection{{"-L", "-M", "x"}, "Invalid memnode: x", false},
    Rejection{{"-L", "-V", "x"}, "Invalid verbose: x", false},
    Rejection{{"-L", "-V", "3"}, "Invalid verbose (0 <= verbose <= 2): 3", false},
    Rejection{{"-L", "-s", "96"},
              "Invalid stride. Should be aligned to 64 byte. (64 <= stride <= 8192): 96", false},
    Rejection{{"-L", "-s", "16k"},
              "Invalid stride. Should be aligned to 64 byte. (64 <= stride <= 8192): 16384", false},
    Rejection{{"-L", "-s", "32"},
              "Invalid stride. Should be aligned to 64 byte. (64 <= stride <= 8192): 32", false},
    Rejection{{"-L", "-s", "1x"}, "Invalid memory size: 1x", false},
    Rejection{{"-L", "-i", "x"}, "Invalid iter: x", false},
    Rejection{{"-L", "-i", "0"}, "Invalid iter. (iter > 0): 0", false},
    Rejection{{"-L", "-p"}, "Unsupported argument: p", false},
    Rejection{{"-L", "-b", "5"}, "Unsupported argument: b", false},
    Rejection{{"-L", "-q"}, "Unsupported argument: -q. See mivo --help for the options.", false},
    Rejection{{"-L", "-m"}, "Missing value: -m needs a value.", false},
    Rejection{{"-L", "stray"}, "Unexpected word 'stray': mivo reads only options and their values.",
              false},
    Rejection{{"-L", "-A", "-M", "0"}, "-A measures every memory-only node: it can't be used with -M.",
              false},
    Rejection{{"-B", "-o", "/nonexistent/dir/run"},
              "Cannot write the log files of -o '/nonexistent/dir/run': directory /nonexistent/dir "
              "does not exist",
              false},
    Rejection{{"-L", "-r", "x"}, "Invalid read: x", false},
    Rejection{{"-L", "-r", "-1"}, "Invalid read. (read >= 0): -1", false},
    Rejection{{"-L", "-w", "x"}, "Invalid write: x", false},
    Rejection{{"-L", "-w", "-1"}, "Invalid write. (write >= 0): -1", false},
    Rejection{{"-L", "-j", "x"}, "Invalid thread: x", false},
    Rejection{{"-B", "-j", "1"}, "Invalid thread. (2 <= thread <= " + OnlineCpus() + "): 1", false},
    Rejection{{"-B", "-j", "999"}, "Invalid thread. (2 <= thread <= " + OnlineCpus() + "): 999",
              false},
    Rejection{{"-L", "-d", "abc"}, "Invalid delay: abc", false},
    Rejection{{"-L", "-d", "99"}, "Invalid delay. (100 <= delay <= 10000)", false},
    Rejection{{"-L", "-d", "10001"}, "Invalid delay. (100 <= delay <= 10000)", false},
    Rejection{{"-L", "-D", "abc"}, "Invalid bw_delay: abc", false},
    Rejection{{"-L", "-D", "-1"}, "Invalid bw_delay. (bw_delay >= 0): -1", false},
    Rejection{{"-L", "-f", "/nonexistent/dax0.0"}, "Invalid devdax path. Check the path.", false},
    Rejection{{"-L", "-g", "/nonexistent/pmem"}, "Invalid pmem path. Check the path.", false},
    Rejection{{"-L", "-f", "/dev/null", "-g", "/tmp"}, "-p, -f and -g can't use together.", false},
    Rejection{{"-L", "-g", "/tmp", "-f", "/dev/null"}, "-p, -f and -g can't use together.", false},
    Rejection{{"-L", "-k", "x"}, "Invalid latency_cpu: x", false},
    Rejection{{"-L", "-k", "5"}, "Invalid latency_cpu (0 <= latency_cpu < 5): 5", false},
    Rejection{{"-L", "-k", "-1"}, "Invalid latency_cpu (0 <= latency_cpu < 5): -1", false},
    Rejection{{"-L", "-l", "1"}, "Invalid load_cpu. load_cpu option needs more than 2 cores.",
              false},
    Rejection{{"-L", "-l", "3,9"}, "Invalid load_cpu (0 <= load_cpu < 5): 9", false},
    Rejection{{"-L", "-l", "3,4"}, "Invalid load_cpu. cpu4 is offline.", false},
    Rejection{{"-B", "-z0"}, "Invalid use_pa (use_pa > 0): 0", false},
    Rejection{{"-B", "-zx"}, "Invalid use_pa: x", false},
    Rejection{{"-B", "-z-1"}, "Invalid use_pa (not an unsigned 64-bit integer): -1", false},
    Rejection{{"-B", "--use_pa=99999999999999999999"},
              "Invalid use_pa (not an unsigned 64-bit integer): 99999999999999999999", false},
    // Texts that pass the character test but are no 32-bit number.
    Rejection{{"-L", "-i", "99999999999"}, "Invalid iter (not a 32-bit integer): 99999999999",
              false},
    Rejection{{"-L", "-i", "+"}, "Invalid iter (not a 32-bit integer): +", false},
    Rejection{{"-L", "-d", "5-"}, "Invalid delay (not a 32-bit integer): 5-", false},
    Rejection{{"-L", "-M", "-"}, "Invalid memnode (not a 32-bit integer): -", false},
    Rejection{{"-B", "--width", "1024"}, "Invalid width. (128, 256 or 512): 1024", false},
    Rejection{{"-B", "--width=64"}, "Invalid width. (128, 256 or 512): 64", false},
    Rejection{{"-B", "--width", "wide"}, "Invalid width: wide", false}));

// Rows whose options are fine alone but not together, or not with the staged nodes. The last one
// guards the sum made from -i: a bandwidth run adds 4 to the count (the Derived table has 5
// becoming 9), and 2147483645 + 4 = 2147483649 lies above the 32-bit maximum of 2147483647.
INSTANTIATE_TEST_SUITE_P(Rules, RejectedCommandLine, ::testing::Values(
    Rejection{{"-M", "0"}, "Invalid options. (No command)", true},
    Rejection{{"-B", "-C", "0", "-k", "1"},
              "Invalid option. -C/-T/-j and -k can't be used together.", true},
    Rejection{{"-B", "-C", "0", "-l", "2,3"},
              "Invalid option. -C/-T/-j and -l can't be used together.", true},
    Rejection{{"-T", "-M", "0", "-k", "1"},
              "Invalid option. -C/-T/-j and -k can't be used together.", true},
    Rejection{{"-Z", "-k", "1"}, "--loaded_latency need both lat_cpu and load_cpu.", false},
    Rejection{{"-Z", "-l", "2,3"}, "--loaded_latency need both lat_cpu and load_cpu.", false},
    Rejection{{"-Z", "-k", "1", "-l", "1,2"},
              "lat_cpu and load_cpu can't use same cpu_id. lat_cpu: 1, load_cpu: 1", false},
    Rejection{{"-L", "-M", "9"}, "Invalid memnode.", true},
    Rejection{{"-L", "-M", "-2"}, "Invalid memnode.", true},
    Rejection{{"-L", "-M", "1"}, "Invalid memnode. Check if memory node is online.", true},
    Rejection{{"-L", "-f", "/dev/null", "-M", "0"},
              "-M option can't be used together with -f or -g option.", true},
    Rejection{{"-B", "-r", "1", "-w", "2"},
              "Invalid r/w ratio. If not use non-temporal-write, read ratio must be larger than "
              "write ratio",
              true},
    Rejection{{"-T"}, "Invalid options. -T need memory bind (-M)", true},
    Rejection{{"-B", "-f", "/dev/null"}, "devdax mode can't measure bandwidth.", false},
    Rejection{{"-B", "-i", "2147483645"}, "Invalid iter. Too large: 2147483645", false}));

TEST(RejectedCommandLineTopology, AutoWithoutMemoryOnlyNodeFails) {
  mivo::NumaInfo plain = mivo_test::StagedTopology();
  // Keeps nodes 0 to 2 and drops nodes 3 and 4, which are the memory-only ones, so -A has nothing
  // left to choose.
  plain.numa_list.resize(3);
  Captured run = RunCaptured([&] {
    Configurator config;
    ParseStaged(config, {"-L", "-A"}, plain);
  });
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("Failed to find heterogenous memory devices\n"), std::string::npos);
}

// The settings expected after an accepted command line. iter is the count after the command's
// extra rounds were added, not the number typed. A mem_size of -1 means that no size is fixed yet,
// and a -1 in cpu_nodes means that no processor node is bound for that target.
struct Derived {
  std::vector<std::string> args;
  int32_t iter;
  int64_t mem_size;
  std::vector<int32_t> mem_nodes;
  std::vector<int32_t> cpu_nodes;
  int32_t bw_mode;
  int32_t r, w;
};
void PrintTo(const Derived& row, std::ostream* os) { *os << Joined(row.args); }

class DerivedSettings : public ::testing::TestWithParam<Derived> {};

// Parses in the test's own process, because the finished record has to be read field by field
// afterwards.
TEST_P(DerivedSettings, FollowFromTheCommandLine) {
  const Derived& row = GetParam();
  Configurator config;
  ParseStaged(config, row.args);
  EXPECT_EQ(config.iter, row.iter);
  EXPECT_EQ(config.mem_size, row.mem_size);
  EXPECT_EQ(config.mem_nodes, row.mem_nodes);
  EXPECT_EQ(config.cpu_nodes, row.cpu_nodes);
  // A path target is one memory however many -g/-f entries added processor nodes.
  int32_t targets = row.mem_nodes.empty() ? 1 : static_cast<int32_t>(row.mem_nodes.size());
  // With "-g /tmp -g /tmp" mem_nodes stays empty while cpu_nodes becomes {-1, -1}; the count must
  // still be 1, so it cannot be taken from the length of cpu_nodes.
  EXPECT_EQ(config.cnt_mem, targets);
  EXPECT_EQ(config.bw_mode, row.bw_mode);
  EXPECT_EQ(config.r, row.r);
  EXPECT_EQ(config.w, row.w);
}

// The LL suffix makes products 64 bits wide. The tables use 2 * kGiB, which is 2^31 and would
// overflow a 32-bit int.
const int64_t kGiB = 1LL << 30;

// One text covers the whole group of conflicting options, so the rows below share it: whichever
// option clashes with --matrix, the user reads the same list.
const char kMatrixChooses[] =
    "--matrix chooses the nodes and processors itself and measures one mix: it can't be used "
    "with -M, -A, -C, -k, -l, -j, -a, -f, -g or -p.";
// The -Z row has a message of its own, since there the kind of measurement is wrong and not the
// choice of nodes or processors.
INSTANTIATE_TEST_SUITE_P(Matrix, RejectedCommandLine, ::testing::Values(
    Rejection{{"-Z", "--matrix"},
              "--matrix measures latency (-L, -X, -Y) or bandwidth (-B, -T), not loaded latency "
              "(-Z).", false},
    Rejection{{"-Y", "-M", "3", "--matrix"}, kMatrixChooses, false},
    Rejection{{"-Y", "-A", "--matrix"}, kMatrixChooses, false},
    Rejection{{"-X", "-k", "1", "--matrix"}, kMatrixChooses, false},
    Rejection{{"-B", "-a", "--matrix"}, kMatrixChooses, false},
    Rejection{{"-B", "-j", "2", "--matrix"}, kMatrixChooses, false},
    Rejection{{"-Y", "-g", "/tmp", "--matrix"}, kMatrixChooses, false}));

// Shared by the --c2c and --survey rows below, which are refused for the same reason.
const char kMeasuredFirst[] =
    "--cache-groups=measure measures core-to-core before the command's own measurements; --c2c "
    "and --survey measure it themselves (--cache-groups=FILE hands them a document).";
// The sweep rows test both ends of the range. The default start is 4096 bytes, so a buffer of 2k
// (2048) leaves nothing to sweep. An explicit start must hold two slots of the stride: with the
// default stride of 64 that is 128 bytes, so 64 is refused. The rows after them cover --mixes,
// --scaling, --c2c and related options, mostly where they are given without the command they
// belong to or beside one they clash with.
INSTANTIATE_TEST_SUITE_P(Sweep, RejectedCommandLine, ::testing::Values(
    Rejection{{"-Z", "--sweep"},
              "--sweep measures latency (-L, -X, -Y) or bandwidth (-B, -T), not loaded latency "
              "(-Z).", false},
    Rejection{{"-B", "-a", "--sweep"},
              "--sweep measures bandwidth with one mix by the bandwidth benchmark's rules: it "
              "can't be used with -a or -z.", false},
    Rejection{{"-B", "--sweep", "-m", "2k"},
              "--sweep starts at 4096 Byte, above the buffer of 2048 Byte.", false},
    Rejection{{"-Y", "--sweep", "--matrix"}, "--sweep can't be used with --matrix.", false},
    Rejection{{"-Y", "--sweep=4k"}, "Invalid sweep range. (FROM:TO, sizes as for -m): 4k", false},
    Rejection{{"-Y", "--sweep=4k:1x"}, "Invalid memory size: 1x", false},
    Rejection{{"-Y", "--sweep=1:2:3"}, "Invalid sweep range. (FROM:TO, sizes as for -m): 1:2:3",
              false},
    Rejection{{"-Y", "--sweep=8k:4k"}, "Invalid sweep range. FROM is above TO: 8k:4k", false},
    Rejection{{"-Y", "--sweep=64:4k"}, "--sweep starts below two slots of the stride: 64 Byte.",
              false},
    Rejection{{"-Y", "--sweep", "-m", "2k"},
              "--sweep starts at 4096 Byte, above the buffer of 2048 Byte.", false},
    Rejection{{"-B", "--mixes=2:1"},
              "--mixes names the mixes of the loaded-latency search (-Z), which is not given.",
              false},
    Rejection{{"-Z", "-r", "2", "--mixes=2:1"},
              "--mixes names the mixes itself: it can't be used with -r, -w or -n.", false},
    Rejection{{"-Z", "--mixes=2:1,1:2"},
              "Invalid mix '1:2' in --mixes: without non-temporal writes read must be >= write.",
              false},
    Rejection{{"-Y", "--scaling"},
              "--scaling measures bandwidth (-B, -T), not latency (-L, -X, -Y) or loaded latency "
              "(-Z).",
              false},
    Rejection{{"-B", "-a", "--scaling"},
              "--scaling measures one mix by the bandwidth benchmark's rules: it can't be used with "
              "--matrix, -a or -z.",
              false},
    Rejection{{"--c2c", "-Y"},
              "--c2c is a measurement of its own: it can't be used with -L, -X, -Y, -B, -T, -Z, "
              "--matrix or --sweep.",
              false},
    Rejection{{"-B", "--c2c-per-core"},
              "--c2c-every and --c2c-per-core choose the processors of --c2c, which is not given.",
              false},
    Rejection{{"--c2c", "--c2c-every=0"}, "Invalid c2c-every. (1 or more): 0", false},
    Rejection{{"--c2c", "--c2c-every=x"}, "Invalid c2c-every: x", false},
    Rejection{{"-Y", "--repeat=1001"}, "Invalid repeat. (1 to 1000): 1001", false},
    Rejection{{"-Y", "--wait-idle=0"}, "Invalid wait-idle. (1 to 86400 seconds): 0", false},
    Rejection{{"--c2c", "--c2c-mode=lines"}, "Invalid c2c-mode. (line or message): lines", false},
    Rejection{{"-B", "--c2c-mode=message"},
              "--c2c-mode chooses how --c2c times a pair, and --c2c is not given.", false},
    Rejection{{"--c2c", "--cache-groups=measure"}, kMeasuredFirst, false},
    Rejection{{"--survey", "--cache-groups=measure"}, kMeasuredFirst, false},
    Rejection{{"-B", "--cache-groups=/nonexistent/c2c.json"},
              "Cannot take the cache groups of '/nonexistent/c2c.json': cannot read it.", false}));

// Used for clashes with a path target, with --matrix and with -M alike, so these rows also show
// that the three cases are not reported differently.
const char kInterleavePlaces[] =
    "--interleave places the buffers itself: it can't be used with -M, -A, -f, -g, -p, --matrix "
    "or --c2c.";
// Entry errors quote the faulty entry and not the whole list: "0:3,9:1" is reported as '9:1'.
// Weights 0 and 256 sit just outside the limits of 1 to 255. Node 9 and node 1 get different texts
// because 9 does not exist in the staged topology, while 1 exists but is offline.
INSTANTIATE_TEST_SUITE_P(Interleave, RejectedCommandLine, ::testing::Values(
    Rejection{{"-B", "--interleave=0:3,9:1"},
              "Invalid entry '9:1' in --interleave: node 9 is unknown.", false},
    Rejection{{"-B", "--interleave=1:1"},
              "Invalid entry '1:1' in --interleave: node 1 is offline.", false},
    Rejection{{"-B", "--interleave=0:0"},
              "Invalid entry '0:0' in --interleave: the weight must be 1 to 255.", false},
    Rejection{{"-B", "--interleave=0:1,3:256"},
              "Invalid entry '3:256' in --interleave: the weight must be 1 to 255.", false},
    Rejection{{"-B", "--interleave=0:1,0:2"},
              "Invalid entry '0:2' in --interleave: node 0 is listed twice.", false},
    Rejection{{"-Y", "-g", "/tmp", "--interleave=0:1,3:1"}, kInterleavePlaces, false},
    Rejection{{"-B", "--matrix", "--interleave=0:1,3:1"}, kInterleavePlaces, false},
    Rejection{{"-Y", "-M", "0", "--interleave=0:1,3:1"}, kInterleavePlaces, false},
    Rejection{{"-B", "--interleave-sweep=0,9"},
              "Invalid entry '9' in --interleave-sweep: node 9 is unknown.", false},
    Rejection{{"-B", "--interleave-sweep=0,0"},
              "Invalid nodes '0,0' in --interleave-sweep. (A,B: two different nodes)", false},
    Rejection{{"-B", "--interleave-sweep=0"},
              "Invalid nodes '0' in --interleave-sweep. (A,B: two different nodes)", false},
    Rejection{{"-Y", "--interleave-sweep=0,3"},
              "--interleave-sweep measures bandwidth (-B, -T) and burst latency itself: it can't "
              "be used with -L, -X, -Y, -Z, -a, --scaling or --sweep.", false},
    Rejection{{"-B", "--interleave-sweep=0,3", "--interleave=0:1"},
              "--interleave-sweep chooses the weights itself: it can't be used with --interleave.",
              false}));

// The sweep's range: FROM:TO, else 4 KiB up to -m, else up to what the caches ask (-1).
TEST(SweepOption, RangeFollowsFromTheCommandLine) {
  // The last row gives both an explicit end and -m: the expected end is 1 << 20 (1 MiB) and not 64
  // << 20, so the range wins over the buffer size.
  const struct {
    std::vector<std::string> args;
    int64_t from, to;
  } cases[] = {
      {{"-Y", "--sweep"}, 4096, -1},
      {{"-X", "--sweep", "-m", "64m"}, 4096, 64 << 20},
      {{"-Y", "--sweep=8k:1g"}, 8192, kGiB},
      {{"-L", "--sweep=8k:1m", "-m", "64m"}, 8192, 1 << 20},
  };
  for (const auto& c : cases) {
    Configurator config;
    ParseStaged(config, c.args);
    EXPECT_TRUE(config.sweep) << Joined(c.args);
    EXPECT_EQ(config.sweep_from, c.from) << Joined(c.args);
    EXPECT_EQ(config.sweep_to, c.to) << Joined(c.args);
  }
}

// --c2c is a command of its own; -l and the sampling options choose its processors.
TEST(C2cOption, StandsAloneWithItsProcessorChoice) {
  Configurator config;
  ParseStaged(config, {"--c2c", "--c2c-every=3", "--c2c-per-core", "-l", "0-1"});
  EXPECT_TRUE(config.c2c);
  EXPECT_EQ(config.c2c_every, 3);
  EXPECT_TRUE(config.c2c_one_per_core);
  // "0-1" is read as an inclusive range, giving processors 0 and 1.
  EXPECT_EQ(config.load_cpu_ctxs.size(), 2u);
  // A single check for all three flags: if --c2c switched on latency, bandwidth or loaded latency
  // as well, the OR would be true.
  EXPECT_FALSE(config.do_lat || config.do_bw || config.do_loaded_lat);
}

// Latency adds 1 to -i (5 gives 6) and bandwidth adds 4 (5 gives 9); with both commands the
// bandwidth figures apply. -A selects nodes 3 and 4, where node 3 is served from node 0 and node 4
// has no processor node, hence {0, -1}. -C 2 replaces that with {2, 2}, one entry per target, and
// -k 3 gives the same because processor 3 sits on node 2. bw_mode is 1 in the rows with -C or -T
// and 0 in the others.
INSTANTIATE_TEST_SUITE_P(Table, DerivedSettings, ::testing::Values(
    Derived{{"-L"}, 2, 2 * kGiB, {0}, {-1}, 0, 0, 0},
    Derived{{"-L", "-i", "5"}, 6, 2 * kGiB, {0}, {-1}, 0, 0, 0},
    Derived{{"-L", "-m", "1g"}, 2, kGiB, {0}, {-1}, 0, 0, 0},
    Derived{{"-B"}, 14, -1, {0}, {-1}, 0, 1, 0},
    Derived{{"-B", "-i", "5"}, 9, -1, {0}, {-1}, 0, 1, 0},
    Derived{{"-B", "-L"}, 14, -1, {0}, {-1}, 0, 1, 0},
    Derived{{"-B", "-r", "2", "-w", "2"}, 14, -1, {0}, {-1}, 0, 2, 2},
    Derived{{"-B", "-r", "1", "-w", "2", "-n"}, 14, -1, {0}, {-1}, 0, 1, 2},
    Derived{{"-L", "-A"}, 2, 2 * kGiB, {3, 4}, {0, -1}, 0, 0, 0},
    Derived{{"-L", "-M", "3"}, 2, 2 * kGiB, {3}, {0}, 0, 0, 0},
    Derived{{"-L", "-M", "4"}, 2, 2 * kGiB, {4}, {-1}, 0, 0, 0},
    Derived{{"-L", "-M", "2"}, 2, 2 * kGiB, {2}, {2}, 0, 0, 0},
    Derived{{"-L", "-C", "2"}, 2, 2 * kGiB, {0}, {2}, 1, 0, 0},
    Derived{{"-L", "-A", "-C", "2"}, 2, 2 * kGiB, {3, 4}, {2, 2}, 1, 0, 0},
    Derived{{"-L", "-A", "-k", "3"}, 2, 2 * kGiB, {3, 4}, {2, 2}, 0, 0, 0},
    Derived{{"-T", "-M", "2"}, 14, -1, {2}, {2}, 1, 1, 0},
    Derived{{"-Z", "-k", "0", "-l", "2,3", "-M", "2"}, 14, -1, {2}, {0}, 0, 1, 0},
    Derived{{"-L", "-g", "/tmp", "-g", "/tmp"}, 2, 2 * kGiB, {}, {-1, -1}, 0, 0, 0},
    Derived{{"-L", "-f", "/dev/null"}, 2, 2 * kGiB, {}, {-1}, 0, 0, 0}));

// The processor's widest move comes through the CPUID record (the seam): a
// wider --width is refused before any thread starts, with what it needs.
struct WidthCase {
  // Written into cpu_info_.vector_width, where it takes the place of what the real processor
  // reports, so the rows give the same result on any machine.
  int32_t machine_width;
  std::string width;
  std::string refusal;  // "" = accepted
};

// The rows cover a width equal to the machine's and one step above it. Equal must be accepted; the
// step above must name both the missing feature and the bits on offer.
TEST(WidthOption, IsRefusedWhereTheProcessorLacksIt) {
  const WidthCase cases[] = {
      {128, "128", ""},
      {128, "256",
       "Unsupported width 256: 256-bit moves need AVX with its register state enabled by the "
       "operating system; this processor offers 128 bits."},
      {256, "256", ""},
      {256, "512",
       "Unsupported width 512: 512-bit moves need AVX-512F with its register state enabled by "
       "the operating system; this processor offers 256 bits."},
      {512, "512", ""},
  };
  for (const WidthCase& c : cases) {
    Captured run = RunCaptured([&] {
      Configurator config;
      // Has to be set before ParseStaged, because the width is validated during that call.
      config.cpu_info_.vector_width = c.machine_width;
      ParseStaged(config, {"-B", "--width", c.width});
      // Exit code 2 separates "accepted but kept the wrong width" from a refusal, which exits with
      // 1. Both the 0 and the 1 expected below would then fail.
      if (config.width != std::stoi(c.width)) exit(2);
    });
    EXPECT_EQ(run.exit_code, c.refusal.empty() ? 0 : 1) << c.width << " on " << c.machine_width;
    EXPECT_EQ(run.err.find(std::string(MIVO_ERROR) + c.refusal + "\n") != std::string::npos,
              !c.refusal.empty())
        << run.err;
  }
}

// Lists are indexed by node id, and nodes without usable processors keep an empty list, so a node
// number can be used directly as an index. Processor 4 is offline and appears in none of them.
TEST(DerivedSettingsDetail, PerNodeProcessorListsFollowTheTopology) {
  Configurator config;
  ParseStaged(config, {"-L"});
  // ASSERT and not EXPECT, because the lines below index into the vector and must not run when it
  // is too short.
  ASSERT_EQ(config.cpu_lists.size(), 5u);
  std::vector<size_t> sizes;
  for (const auto& list : config.cpu_lists) sizes.push_back(list.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{2, 0, 2, 0, 0}));
  EXPECT_EQ(config.cpu_lists[2][1].cpu_id, 3);
  EXPECT_EQ(config.cpu_lists[2][1].numa_id, 2);
}

TEST(DerivedSettingsDetail, OptionsTakeTheirValues) {
  Configurator config;
  // -z takes an optional value, which getopt accepts just when it is attached, as in -z0. The
  // separate word -k after it is therefore read as the next option, and bw_n_cycle keeps its
  // default of 500.
  ParseStaged(config, {"-X", "-l", "3,2", "-s", "8k", "-c", "2", "-o", "run1", "-z", "-k", "1",
                       "--mem_size=64m", "-d", "100", "-D", "0", "-V", "2"});
  EXPECT_TRUE(config.do_lat && config.do_delayed_lat && !config.do_burst_lat);
  ASSERT_EQ(config.load_cpu_ctxs.size(), 2u);
  // The processors were given as "3,2" but are stored in ascending order.
  EXPECT_EQ(config.load_cpu_ctxs[0].cpu_id, 2);
  EXPECT_EQ(config.load_cpu_ctxs[1].cpu_id, 3);
  EXPECT_EQ(config.stride, 8192);
  EXPECT_EQ(config.chunk_size, CHUNK_256b);
  // The name given with -o gets an underscore appended, ready for use as a prefix.
  EXPECT_EQ(config.filename, "run1_");
  EXPECT_TRUE(config.use_bw_mask);
  EXPECT_EQ(config.bw_n_cycle, 500u);
  EXPECT_EQ(config.lat_cpu_ctx.cpu_id, 1);
  EXPECT_EQ(config.mem_size, 64 << 20);
  EXPECT_EQ(config.delay, 100);
  // Zero is a real value here: an unset bw_delay is -1, so "-D 0" can be told apart from no -D at
  // all.
  EXPECT_EQ(config.bw_delay, 0);
  EXPECT_EQ(config.verbose, 2);
}

TEST(DerivedSettingsDetail, SharedPhysicalCoreOnlyWarns) {
  mivo::NumaInfo siblings = mivo_test::StagedTopology();
  siblings.cpu_list[1].core_id = 0;  // processor 1 is processor 0's second thread
  Captured run = RunCaptured([&] {
    Configurator config;
    ParseStaged(config, {"-Z", "-k", "0", "-l", "1-3"}, siblings);
  });
  EXPECT_EQ(run.exit_code, 0);
  // Just processor 1 is listed, although "1-3" also selects 2 and 3, since it is the one that
  // shares core 0 with the latency processor. The two indented lines belong to the same message,
  // so their spacing is part of the match.
  EXPECT_NE(run.err.find(std::string(MIVO_WARNING) +
                         "lat_cpu and load_cpu use same physical core. It is recommended that use "
                         "another physical core.\n"
                         "                lat_cpu : 0, core_id: 0\n"
                         "                load_cpu: 1, core_id: 0\n"),
            std::string::npos)
      << run.err;
}

// 64 MiB is below the recommended 100 MiB. That affects how good the result is, not whether the
// run can go ahead, so the exit code stays 0 and the advice goes to stderr.
TEST(DerivedSettingsDetail, SmallBuffersOnlyWarn) {
  Captured run = RunCaptured([] {
    Configurator config;
    ParseStaged(config, {"-B", "-L", "-m", "64m"});
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.err.find("Memory size is not enough to measure bandwidth\n"
                         "                It is recommended to set memory size to 100MiB\n"),
            std::string::npos);
}

// Every figure printed sets its own format; option validation leaves the console's alone.
TEST(DerivedSettingsDetail, ConsoleStreamKeepsItsDefaultFormat) {
  Captured run = RunCaptured([] {
    Configurator config;
    ParseStaged(config, {"-L"});
    std::cout << 12.3 << "\n";
  });
  // A manipulator left on std::cout, such as std::fixed, would turn this into 12.300000. The
  // comparison is on the whole output, so it also proves that parsing "-L" prints nothing to
  // stdout.
  EXPECT_EQ(run.out, "12.3\n");
}

// The rule has a boundary on both inputs: model 207 stops spinning up to stepping 2 and spins
// again from 3, while model 143 spins even at stepping 2. ApplyModelRules is called directly, so
// no command line is needed.
TEST(ModelRules, EarlySteppingOfOneModelStopsSpinning) {
  struct Row { uint32_t model, stepping; bool spin; };
  for (Row row : {Row{207, 2, false}, Row{207, 0, false}, Row{207, 3, true}, Row{143, 2, true}}) {
    // do_spin starts out true, so a new record per row keeps a value cleared by one row from
    // reaching the next.
    Configurator config;
    config.cpu_info_.cpu_model = row.model;
    config.cpu_info_.cpu_stepping = row.stepping;
    config.ApplyModelRules();
    EXPECT_EQ(config.do_spin, row.spin) << row.model << " stepping " << row.stepping;
  }
}

// A steady clock that moves 10 us per reading and a counter that starts far
// from zero and runs 2, then 3, then 1 GHz, each for about one window of the
// clock test.
class SteppedClock {
 public:
  // Reading the time is what moves this clock: time and counter advance together, by 20000 ticks
  // per reading at 2 GHz, 30000 at 3 GHz and 10000 at 1 GHz. The rate is picked by time_ns_ /
  // kSegmentNs, capped at 2, so after the second segment the counter stays at 1 GHz however long
  // the caller reads.
  int64_t Now() {
    time_ns_ += kStepNs;
    const double rates[] = {2e9, 3e9, 1e9};
    ticks_ += rates[std::min<int64_t>(time_ns_ / kSegmentNs, 2)] * kStepNs * 1e-9;
    return time_ns_;
  }
  // Does not advance anything, so a tick read right after Now() belongs to exactly that moment.
  uint64_t Ticks() const { return static_cast<uint64_t>(ticks_); }

 private:
  static constexpr int64_t kStepNs = 10000;
  // 10.01 ms is 1001 steps of 10 us. The rate changes on the reading that reaches this time, so
  // the first 1000 readings run at 2 GHz.
  static constexpr int64_t kSegmentNs = 10010000;
  int64_t time_ns_ = 0;
  // The large start exposes a rate computed from the raw count instead of a difference. It is
  // still below 2^53 (about 9.0e15), so a double can hold whole ticks exactly.
  double ticks_ = 1e15;
};

TEST(ClockTestRate, IsTheFastestOfThreePassesInTicksPerSecond) {
  SteppedClock clock;
  // The clocks are passed in as callables, so the calculation runs without hardware. Both lambdas
  // must refer to the same object, or the counter would never move.
  const double rate =
      Configurator::TickRate([&] { return clock.Now(); }, [&] { return clock.Ticks(); });
  // The mean would be 2e9, the slowest pass 1e9.
  EXPECT_NEAR(rate, 3e9, 3e9 * 0.005);
}

// Each read costs 7 ns and the loop between two pairs 100 ns: the overhead
// is the gap inside a pair, not the mean spacing of all reads (53.5 ns).
TEST(ClockTestOverhead, IsTheMeanGapBetweenTwoReadsInARow) {
  int64_t now = 1000, reads = 0;
  // Even-numbered reads add 100 and odd ones 7, so the first read of a pair carries the loop's
  // cost and the second carries only the gap to be measured. An extra single read would swap the
  // two and give 100.
  auto clock = [&] { return now += (reads++ % 2 == 0 ? 100 : 7); };
  EXPECT_DOUBLE_EQ(Configurator::ClockOverhead(clock, 1000), 7.0);
  // A count of 1000 takes 4000 reads. The number is even, which keeps the pairs in step with the
  // alternating clock.
  EXPECT_EQ(reads, 4000);
  // With no rounds there is nothing to average. The result must be 0 and not the NaN of 0 / 0,
  // which would fail this comparison.
  EXPECT_DOUBLE_EQ(Configurator::ClockOverhead(clock, 0), 0.0);
}

// The first "<marker>N MHz" in `log`, in Hz; 0 when there is none.
double MegahertzAfter(const std::string& log, const std::string& marker) {
  const size_t at = log.find(marker);
  if (at == std::string::npos) return 0.0;
  const char* number = log.c_str() + at + marker.size();
  char* end = nullptr;
  // strtod skips leading blanks and leaves `end` at the first character that is not part of the
  // number. For "2995.200 MHz" it returns 2995.2 and `end` points at " MHz".
  const double mhz = std::strtod(number, &end);
  // rfind with position 0 can match just at the start, so this tests whether the unit follows the
  // number directly. 2995.2 then becomes 2.9952e9; a number with another unit or none counts as
  // not found.
  return std::string(end).rfind(" MHz", 0) == 0 ? mhz * 1e6 : 0.0;
}

// Returns what the command wrote to stdout. The exit status is not looked at: a command that is
// missing, forbidden or silent simply yields an empty text, which the caller treats as "nothing
// found here".
std::string CommandOutput(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    // fread does not terminate the buffer, so the length is passed to append. A return of 0 marks
    // the end of the output.
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

// The counter rate the kernel calibrated, in Hz, and where it was found;
// 0 when the kernel publishes none that this process can read.
std::pair<double, std::string> KernelTscRate() {
  double khz = 0;
  // A missing or unreadable file leaves the stream in a failed state, which makes the condition
  // false and moves on to the kernel logs. The figure is in kHz, hence the factor 1e3.
  if (std::ifstream("/sys/devices/system/cpu/cpu0/tsc_freq_khz") >> khz && khz > 0)
    return {khz * 1e3, "tsc_freq_khz"};
  // Tried in order: journalctl runs just when dmesg gave neither marker, for example because
  // reading it is restricted. Error output is discarded so that it does not clutter the test log,
  // and -b limits the journal to the current boot.
  for (const char* command : {"dmesg 2>/dev/null", "journalctl -k -b --no-pager 2>/dev/null"}) {
    const std::string log = CommandOutput(command);
    // The refined calibration, when the kernel made one, replaces the first estimate.
    for (const char* marker : {"tsc: Refined TSC clocksource calibration: ", "tsc: Detected "}) {
      const double hz = MegahertzAfter(log, marker);
      if (hz > 0) return {hz, std::string(command) + ": " + marker};
    }
  }
  return {0.0, ""};
}

// Whatever the kernel publishes, the rate is a counter's: a rate of 0 would
// turn every timed sample into 0 ns. No x86-64 counter runs below 100 MHz
// or above 100 GHz.
TEST(ClockTestRate, IsACountersRateEverywhere) {
  // Runs the real measurement on the current machine, unlike the simulated checks above, so the
  // limits are wide enough to hold for any host.
  const double measured = Configurator::MeasureCpuFreq();
  EXPECT_GT(measured, 1e8);
  EXPECT_LT(measured, 1e11);
}

TEST(ClockTestRate, MatchesTheKernelsCounterRateWithinOnePercent) {
  const auto [kernel_hz, source] = KernelTscRate();
  // Having no reference is not a failure: containers and restricted users often cannot read the
  // kernel's figure, so the test is skipped and says why.
  if (kernel_hz == 0)
    GTEST_SKIP() << "the kernel publishes no TSC rate here (no cpu0/tsc_freq_khz, no \"tsc:\" "
                    "line readable with dmesg or journalctl -k)";
  const double measured = Configurator::MeasureCpuFreq();
  // Compares the ratio with 1, so the tolerance is relative: 1 % is 30 MHz at 3 GHz and 20 MHz at
  // 2 GHz.
  EXPECT_NEAR(measured / kernel_hz, 1.0, 0.01)
      << "measured " << measured << " Hz, kernel (" << source << ") " << kernel_hz << " Hz";
}

// Nothing is parsed here, so these are the values an option leaves in place when it is not given.
// For mem_size, n_thread, bw_delay and bind_cpu_node the default is -1, a value their options
// refuse, which keeps "not given" distinct from anything a user can ask for.
TEST(ConfiguratorRecord, FreshRecordHoldsTheDefaults) {
  Configurator config;
  EXPECT_EQ(config.mem_size, -1);
  EXPECT_EQ(config.stride, 64);
  EXPECT_EQ(config.verbose, 1);
  EXPECT_EQ(config.delay, 2000);
  EXPECT_EQ(config.bw_n_cycle, 500u);
  EXPECT_EQ(config.chunk_size, CHUNK_128b);
  EXPECT_EQ(config.mem_type, SYSMEM);
  EXPECT_TRUE(config.no_mem_bind && config.do_partial && config.do_spin);
  EXPECT_FALSE(config.do_bw || config.do_lat || config.do_loaded_lat || config.do_delayed_lat ||
               config.do_burst_lat);
  EXPECT_EQ(config.n_thread, -1);
  EXPECT_EQ(config.bw_delay, -1);
  EXPECT_EQ(config.width, 128);
  EXPECT_EQ(config.cpu_info_.vector_width, 128);
  EXPECT_EQ(config.bind_cpu_node, -1);
  EXPECT_EQ(config.cpu_info_.cpu_vendor, 2u);
  EXPECT_EQ(config.cpu_info_.cpu_model, 2u);
  EXPECT_TRUE(config.numa_info_.numa_list.empty());
  EXPECT_FALSE(config.numa_info_.success_flag);
  EXPECT_FALSE(config.mem_info_.success_flag);
}

TEST(ConfiguratorRecord, OptionTableHasThirtyThreeRowsAndAZeroTail) {
  Configurator config;
  EXPECT_STREQ(config.l_opts[0].name, "version");
  EXPECT_STREQ(config.l_opts[32].name, "use_pa");
  // 2 is getopt's optional_argument: --use_pa works both alone and as --use_pa=N. The value 'z' in
  // the same row makes it the long form of -z.
  EXPECT_EQ(config.l_opts[32].has_arg, 2);
  EXPECT_EQ(config.l_opts[32].val, 'z');
  // getopt_long stops at a row of zeros, so the rows behind the last option must stay empty.
  // Adding an option to this table moves that boundary, and the indices in this test have to move
  // with it.
  for (int row = 33; row < 40; ++row) {
    EXPECT_EQ(config.l_opts[row].name, nullptr);
    EXPECT_EQ(config.l_opts[row].val, 0);
  }
}

// Changes a plain vector, a nested list, a field deep in the topology and a string of the copy,
// then checks that the original kept its values. Storage shared between the two records would show
// up in at least one of them.
TEST(ConfiguratorRecord, CopiesAreIndependent) {
  Configurator original;
  ParseStaged(original, {"-L", "-A"});
  Configurator copy(original);
  copy.mem_nodes.push_back(7);
  copy.cpu_lists[0].clear();
  copy.numa_info_.numa_list[3].local_id = 9;
  copy.mem_path = "/changed";
  EXPECT_EQ(original.mem_nodes, (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(original.cpu_lists[0].size(), 2u);
  EXPECT_EQ(original.numa_info_.numa_list[3].local_id, 0);
  EXPECT_EQ(original.mem_path, "");
}

}  // namespace

namespace {

// The staged processors: 0 and 1 on node 0, 2 and 3 on node 2, 4 offline.
// Each row's allowed set is what the process's affinity would be; the child
// prints the processors left per node, each target's processor node and the
// processor the clock test would pin to.
TEST(AllowedProcessors, MivoChoosesWithinTheProcessorsItMayRunOn) {
  // Expected in the rows where the limit leaves processors 2 and 3. The 4 counts the online
  // processors, so offline processor 4 is not included.
  const char kNote[] = "Using the 2 processors this process may run on: 2-3 (of 4 online); "
                       "the others are left alone.\n";
  // An empty `allowed` means that no limit is known, and a set covering more than the online
  // processors has the same effect: no note and full lists. With {2, 3} allowed, node 0 can still
  // be measured as memory, but its own processors are gone, so its processor node becomes -1 and
  // the main processor 2.
  const struct {
    const char* what;
    std::vector<int> allowed;
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // "lists | cpu_nodes | main processor"
    std::string err_has;
  } rows[] = {
      {"no limit known", {}, {"-B"}, 0, "0,1;;2,3;; | -1 | 0", ""},
      {"every online one and more", {0, 1, 2, 3, 4, 9}, {"-B"}, 0, "0,1;;2,3;; | -1 | 0", ""},
      {"node 2 only", {3, 2}, {"-B"}, 0, ";;2,3;; | -1 | 2", kNote},
      {"one processor of each node", {1, 3}, {"-B"}, 0, "1;;3;; | -1 | 1",
       "Using the 2 processors this process may run on: 1,3 (of 4 online)"},
      {"a target whose own node is outside", {2, 3}, {"-L", "-M", "0"}, 0, ";;2,3;; | -1 | 2",
       kNote},
      {"a target with a bound node inside", {2, 3}, {"-L", "-M", "0", "-C", "2"}, 0,
       ";;2,3;; | 2 | 2", kNote},
      {"a bound node outside", {2, 3}, {"-B", "-C", "0"}, 1, "",
       "Invalid cpunode 0: none of its processors is among those this process may run on "
       "(2-3)."},
      {"only an offline processor", {4}, {"-B"}, 1, "",
       "This process may run on processors 4 only, and none of them is an online processor of "
       "a node: nothing to measure from."},
  };
  for (const auto& row : rows) {
    const Captured run = RunCaptured([&] {
      Configurator config;
      // Must be set before ParseStaged, which filters the per-node lists and checks a bound node
      // against it.
      config.allowed_cpus = row.allowed;
      ParseStaged(config, row.args);
      std::string text;
      for (const auto& list : config.cpu_lists) {
        std::string ids;
        for (const auto& cpu : list) ids += (ids.empty() ? "" : ",") + std::to_string(cpu.cpu_id);
        // Each list ends with a semicolon, also an empty one, so the position shows the node. Five
        // lists give "0,1;;2,3;;;", and removing the last character leaves "0,1;;2,3;;".
        text += ids + ";";
      }
      text.pop_back();
      text += " |";
      for (int32_t node : config.cpu_nodes) text += " " + std::to_string(node);
      // Flushed explicitly so that the text has left the stream buffer before the lambda returns.
      // In the refused rows the parse ends the run before this point, which is why their expected
      // output is empty.
      std::cout << text << " | " << config.MainProcessor() << std::flush;
    });
    EXPECT_EQ(run.exit_code, row.exit_code) << row.what << "\n" << run.err;
    EXPECT_EQ(run.out, row.out) << row.what;
    // Rows without an expected note must not contain its wording at all, so a note printed when
    // nothing was restricted fails the test.
    if (row.err_has.empty())
      EXPECT_EQ(run.err.find("this process may run on"), std::string::npos) << row.what;
    else
      EXPECT_NE(run.err.find(row.err_has), std::string::npos) << row.what << "\n" << run.err;
  }
}

}  // namespace
