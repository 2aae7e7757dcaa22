// The run configuration's defaults and the order in which a command line
// becomes one.
#include "Configurator.h"

#include <cstdlib>
#include <cstring>

namespace mivo {

namespace {

const char kVersion[] = "2.2.3";

}  // namespace

// -1 marks a setting the command line has not given, where 0 could be a real node or delay.
// Members left out of this list take the initial values in the class, so a new setting needs its
// default in one of the two places.
Configurator::Configurator()
    : cnt_mem(0),
      mem_size(-1),
      iter(0),
      chunk_size(CHUNK_128b),
      clock_overhead(0.0),
      bind_cpu_node(-1),
      bind_mem_node(-1),
      verbose(1),
      stride(64),
      lat_cpu_ctx{false, -1, -1, 0},
      bw_n_cycle(500),
      do_bw(false),
      do_lat(false),
      do_loaded_lat(false),
      do_partial(true),
      do_delayed_lat(false),
      do_burst_lat(false),
      do_spin(true),
      do_all_workload(false),
      use_devmem(false),
      use_devdax(false),
      use_pmem(false),
      no_mem_bind(true),
      use_bw_mask(false),
      mem_type(SYSMEM),
      r(0),
      w(0),
      non_temp_write(false),
      n_thread(-1),
      delay(2000),
      bw_mode(0),
      bw_delay(-1),
      width(128),
      cpu_freq(0.0) {
  // The second column is 0 for no value, 1 for a required one and 2 for an optional one. With a
  // null flag getopt_long returns the last column, so --stride 128 arrives as 's', just like -s
  // 128.
  static const struct option kOptions[] = {
      {"version", 0, nullptr, 'v'},         {"help", 0, nullptr, 'h'},
      {"system_info", 0, nullptr, 'I'},     {"bandwidth", 0, nullptr, 'B'},
      {"latency", 0, nullptr, 'L'},         {"delayed_latency", 0, nullptr, 'X'},
      {"burst_latency", 0, nullptr, 'Y'},   {"loaded_latency", 0, nullptr, 'Z'},
      {"bandwidth_local", 0, nullptr, 'T'}, {"mem_size", 1, nullptr, 'm'},
      {"output", 1, nullptr, 'o'},          {"chunk", 1, nullptr, 'c'},
      {"cpunode", 1, nullptr, 'C'},         {"memnode", 1, nullptr, 'M'},
      {"verbose", 1, nullptr, 'V'},         {"stride", 1, nullptr, 's'},
      {"iter", 1, nullptr, 'i'},            {"auto", 0, nullptr, 'A'},
      {"physical", 0, nullptr, 'p'},        {"base_addr", 1, nullptr, 'b'},
      {"basic_workload", 0, nullptr, 'a'},  {"read", 1, nullptr, 'r'},
      {"write", 1, nullptr, 'w'},           {"stream", 0, nullptr, 'n'},
      {"thread", 1, nullptr, 'j'},          {"full", 0, nullptr, 'F'},
      {"delay", 1, nullptr, 'd'},           {"bw_delay", 1, nullptr, 'D'},
      {"devdax", 1, nullptr, 'f'},          {"pmem", 1, nullptr, 'g'},
      {"latency_cpu", 1, nullptr, 'k'},     {"load_cpu", 1, nullptr, 'l'},
      {"use_pa", 2, nullptr, 'z'},
  };
  // l_opts has 40 rows, so 33 options leave 7 zero rows. At least one must remain, because
  // getopt_long finds the end of the table by it.
  static_assert(sizeof(kOptions) / sizeof(kOptions[0]) == 33, "33 options");
  memset(l_opts, 0, sizeof(l_opts));
  memcpy(l_opts, kOptions, sizeof(kOptions));
}

const char* Configurator::Version() { return kVersion; }

void Configurator::InputArguments(int argc, char** argv) {
  ReadArguments(argc, argv);
  if (!system_info_only) MeasureClock();
}

void Configurator::ReadArguments(int argc, char** argv) {
  // No -k yet, even if this object has read another command line before.
  lat_cpu_ctx.cpu_id = -1;
  // The program name alone prints the usage and exits with success before the platform is looked
  // at.
  if (argc == 1) {
    Usage();
    exit(0);
  }
  HelpPass(argc, argv);
  DiscoverPlatform();
  ParseOptions(argc, argv);
  // The options ended at -I, so there is no measurement to validate; InputArguments skips the
  // clock test on the same flag.
  if (system_info_only) return;
  ValidateOptions();
}

// The rules come second so that they can rely on the clock figures.
void Configurator::MeasureClock() {
  ClockTest();
  ApplyModelRules();
}

}  // namespace mivo
