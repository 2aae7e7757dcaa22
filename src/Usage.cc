// The help texts: the general one and one per command. Extension options
// stay out of them; the manual page describes those.
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "Configurator.h"

namespace mivo {

namespace {

// One line of an option table, or two when continuation is set. The pointers are streamed as they
// are, so the first three must not be null; only continuation is tested. Rows built from string
// literals need no ownership, since literals live as long as the program.
struct HelpRow {
  const char* short_form;
  const char* long_form;
  const char* text;
  const char* continuation;  // second line, or nullptr
};

// Shared first line of the help texts. The leading newline sets it off from whatever the terminal
// already shows.
void PrintHeader() { std::cout << "\nMIVO ver." << Configurator::Version() << std::endl; }

// Lays rows out in fixed columns: 4 spaces, 17 for the short form, 2 for the colon and space, 30
// for the long form, so the bar stands at column 4 + 17 + 2 + 30 = 53. A field width is a minimum,
// not a limit: a longer entry is printed whole and pushes its bar to the right.
void PrintRows(const std::vector<HelpRow>& rows) {
  for (const HelpRow& row : rows) {
    // setw lasts for one insertion and is therefore given twice, while left stays in force on
    // std::cout until right undoes it; without that, later padded output would come out
    // left-aligned too.
    std::cout << "    " << std::left << std::setw(17) << row.short_form << ": " << std::setw(30)
              << row.long_form << std::right << "| " << row.text << "\n";
    // The 53 blanks put this bar under the one above. They are the sum of the column widths, so a
    // change to either setw has to be made here as well.
    if (row.continuation) std::cout << std::string(53, ' ') << "| " << row.continuation << "\n";
  }
}

}  // namespace

// Prints the general help and returns; ending the program is up to the caller. Apart from the
// version, everything here is fixed text, so a changed option or default must be edited by hand,
// both here and in the per-command texts that list it.
void Configurator::Usage() {
  PrintHeader();
  std::cout << "Usage: sudo ./mivo [command] [options]\n" << std::endl;
  std::cout << "COMMANDS\n";
  // The braces build a temporary vector that lives until the call returns, which is enough because
  // PrintRows keeps nothing.
  PrintRows({
      {"-v", "--version", "print version", nullptr},
      {"-h", "--help", "print this help", nullptr},
      {"-I", "--system_info", "show system information (node, memory devices)", nullptr},
      {"-B", "--bandwidth", "measure bandwidth", nullptr},
      {"-L", "--latency", "measure delayed and burst latency (prefer sudo)", nullptr},
      {"-X", "--delayed_latency", "measure delayed latency (prefer sudo)", nullptr},
      {"-Y", "--burst_latency", "measure burst latency (prefer sudo)", nullptr},
      {"-Z", "--loaded_latency", "measure loaded latency (prefer sudo)", nullptr},
      {"-T", "--bandwidth_local", "measure bandwidth on local cpu-node", nullptr},
  });
  std::cout << std::endl << "OPTIONS\n";
  // The longest short form, that of -l, has 16 characters and just fits its 17 columns; a longer
  // one would break the alignment.
  PrintRows({
      {"-m <size>", "--mem_size=<size>", "memory size[byte]. (g/G: GB, m/M: MB, k/K: KB)", nullptr},
      {"-o <filename>", "--output=<filename>", "log filename", nullptr},
      {"-c <chunk>", "--chunk=<chunk>", "chunk size. Default=1 (16byte)", nullptr},
      {"-C <node>", "--cpunode=<node>", "bind cpu-node", nullptr},
      {"-M <node>", "--memnode=<node>", "bind memory-node", nullptr},
      {"-V <verbose>", "--verbose=<verbose>", "1: save log file, 0: only print on terminal. Default=1",
       nullptr},
      {"-s <size>", "--stride=<size>", "stride size[byte]. Default=64", nullptr},
      {"-i <iter>", "--iter=<iter>", "test iterations.", nullptr},
      {"-k <cpu_id>", "--latency_cpu=<cpu_id>", "use cpu binding to measure latency.", nullptr},
      {"-l <cpu_id_list>", "--load_cpu=<cpu_id_list>",
       "use cpu binding to meausre bandwidth. (ex. -l1-2,5-8)", nullptr},
      {"-A", "--auto", "test all memory devices w/o DIMM. Default=False", nullptr},
      {"-f <path>", "--devdax=<path>", "use devdax mode. Only latency mode", nullptr},
      {"-g <path>", "--pmem=<path>", "use persistent memory", nullptr},
  });
  std::cout << std::endl << "BW CONFIGS\n";
  // Rows with a fourth string use the continuation line, as the workload list of -a does. The 16
  // bytes named for -F agree with the defaults in TrafficMix: partial access at a width of 128
  // bits, and 128 / 8 = 16.
  PrintRows({
      {"-a", "--basic_workload", "Test each workloads: 1R, 1W(non-temporal write),",
       "3R1W, 2R1W, 1R1W 2R1W(non-temporal write)"},
      {"-r <ratio>", "--read=<ratio>", "read ratio", nullptr},
      {"-w <ratio>", "--write=<ratio>", "write ratio", nullptr},
      {"-n", "--stream", "use non-temporal write (bypass cache)", nullptr},
      {"-j <number>", "--thread=<number>", "the number of threads. Min=2 (Main thread use 1 thread)",
       nullptr},
      {"-F", "--full", "use full(64byte) load/store instruction.", "Default=False (16byte)"},
      {"-D <delay>", "--bw_delay=<delay>", "utilize bandwidth (injection delay in load/store)",
       "measure loaded_latency at specific delay"},
      {"-z <n_cycle>", "--use_pa=<n_cycle>", "protocol analyzer capture option (n_cycle: optional)",
       nullptr},
  });
  std::cout << std::endl;
  // Adjacent literals are joined by the compiler, so the output breaks only at a \n and not where
  // the source wraps.
  std::cout << "If not use sudo, MIVO can't disable prefetcher. Then, MIVO can't measure sequential "
               "latency.\n"
            << "So, It is recommended to give root privileges.\n"
            << "<chunk> is 0 (8byte), 1 (16byte) or 2 (32byte)\n"
            << "If system doesn't support 16byte instructions, MIVO will generate 8 byte "
               "chunk-size\n"
            << "chunk config supports only latency mode.\n"
            << "<size> can have k/K (KiB), m/M (MiB), g/G (GiB)\n"
            << "'-A' option can't use with '-C', '-M' and '-b' options\n"
            << "'-C, -T, -j' option can't use with '-l' and '-k' options\n";
  std::cout << std::endl << "example) sudo ./mivo --burst_latency -C0 -M0\n" << std::endl;
}

// Help for -B. Unlike the general help it lists options without explaining them, as preformatted
// text that bypasses PrintRows.
void Configurator::UsageBW() {
  PrintHeader();
  std::cout << "Usage: sudo ./mivo [-B | --bandwidth] options ... \n" << std::endl;
  // "Options:" and its blanks fill 19 columns, the indent of the lines below, so the brackets line
  // up.
  std::cout
      << "Options:           [-C | --cpunode= <node>] [-M | --memnode= <node>]\n"
      << "                   [-a | --basic_workload] [-r | --read= <ratio>] [-w | --write= <ratio>] "
         "[-n | --stream]\n"
      << "                   [-i | --iter= <iter>] [-j | --thread= <number>] [-F | --full]\n"
      << "                   [-m | --mem_size= <size>] [-o | --output= <filename>] [-V | "
         "--verbose= <verbose>]\n"
      << "                   [-A | --auto] [-D | --bw_delay] [-g | --pmem=<path>] [-l | "
         "--load_cpu=<cpu_id_list>]\n"
      << std::endl;
  // The triad reads two arrays and writes a third, hence -r2 -w1. With -n this is the shape of
  // r2w1n in asm_code.h, two lines loaded per line stored; the regular r2w1 loads only one,
  // because a cached store itself first reads its line.
  std::cout << "<size> can have k/K (KiB), m/M (MiB), g/G (GiB)\n"
            << "'-A' option can't use with '-C' and '-M' options\n"
            << "example Stream-Triad) sudo ./mivo -B -C0 -M1 -r2 -w1 -n\n"
            << "'D' option: measure bandwidth at a specific bandwidth utilization\n";
}

// Help for -T, which measures on the local cpu-node: the option list has no -C, and the example
// picks only a memory node.
void Configurator::UsageBWLocal() {
  PrintHeader();
  std::cout << "Usage: sudo ./mivo [-T | --bandwidth_local] [-M | --memnode= <node>] options ... \n"
            << std::endl;
  std::cout
      << "Options:           [-a | --basic_workload] [-r | --read= <ratio>] [-w | --write= "
         "<ratio>] [-n | --stream]\n"
      << "                   [-i | --iter= <iter>] [-j | --thread= <number>] [-F | --full] [-m | "
         "--mem_size= <size>]  \n"
      << "                   [-o | --output= <filename>] [-V | --verbose= <verbose>] [-D | "
         "--bw_delay] [-g | --pmem=<path>]\n"
      << std::endl;
  std::cout << "<size> can have k/K (KiB), m/M (MiB), g/G (GiB)\n"
            << "'-A' option can't use with '-C' and '-M' options\n"
            << "example Stream-Triad) sudo ./mivo -T -M1 -r2 -w1 -n\n"
            << "'D' option: measure local bandwidth at a specific bandwidth utilization\n";
}

// One text for three commands, -L, -X and -Y. The devdax and pmem forms are shown with -Y only.
void Configurator::UsageLat() {
  PrintHeader();
  std::cout << "Usage: sudo ./mivo [-L | --latency] options ... \n"
            << "       sudo ./mivo [-X | --delayed_latency] options ... \n"
            << "       sudo ./mivo [-Y | --burst_latency] options ... \n"
            << "       sudo ./mivo [-Y | --burst_latency] [-f | --devdax=<path>] options ... \n"
            << "       sudo ./mivo [-Y | --burst_latency] [-g | --pmem=<path>] options ... \n"
            << std::endl;
  std::cout << "Options:           [-C | --cpunode= <node>] [-M | --memnode= <node>] [-i | --iter= "
               "<iter>]\n"
            << "                   [-m | --mem_size= <size>] [-o | --output= <filename>] [-c | "
               "--chunk= <chunk>]\n"
            << "                   [-V | --verbose= <verbose>] [-s | --stride= <size>] [-A | "
               "--auto]\n"
            << "                   [-k | --latency_cpu=<cpu_id>]\n"
            << std::endl;
  // A prefetcher recognises a sequential walk and fetches lines ahead, so timed loads would find
  // them in the cache; hence the tie between sequential latency and sudo. The chunk sizes follow 8
  // << chunk: 8, 16 and 32 bytes, the loads of consume_64, consume_128 and consume_256.
  std::cout << "If not use sudo, MIVO can't disable prefetcher. Then, MIVO can't measure sequential "
               "latency.\n"
            << "So, It is recommended to give root privileges.\n"
            << "<chunk> is 0 (8byte), 1 (16byte) or 2 (32byte)\n"
            << "If system doesn't support 16byte instructions, MIVO will generate 8 byte "
               "chunk-size\n"
            << "<size> can have k/K (KiB), m/M (MiB), g/G (GiB)\n"
            << "'-A' option can't use with '-C', '-M' and '-b' options\n"
            << "example) sudo ./mivo -L -M2\n"
            << "example) sudo ./mivo -X -A\n";
}

// Help for -Z, which measures latency while other threads generate traffic. It therefore lists
// both the traffic options (-r, -w, -n, -F, -D) and the two processor bindings, -k for the latency
// side and -l for the load.
void Configurator::UsageLoadedLat() {
  PrintHeader();
  std::cout << "Usage: sudo ./mivo [-Z | --loaded_latency] options ... \n" << std::endl;
  std::cout << "Options:           [-C | --cpunode= <node>] [-M | --memnode= <node>]\n"
            << "                   [-r | --read= <ratio>] [-w | --write= <ratio>] [-n | --stream]\n"
            << "                   [-j | --thread= <number>] [-F | --full] [-m | --mem_size= "
               "<size>]\n"
            << "                   [-o | --output= <filename>] [-V | --verbose= <verbose>]\n"
            << "                   [-A | --auto] [-D | --bw_delay] [-g | --pmem=<path>]\n"
            << "                   [-k | --latency_cpu=<cpu_id>] [-l | --load_cpu=<cpu_id_list>]\n"
            << std::endl;
  std::cout << "<size> can have k/K (KiB), m/M (MiB), g/G (GiB)\n"
            << "'-A' option can't use with '-C' and '-M' options\n"
            << "example Stream-Triad) sudo ./mivo -Z -C0 -M1 -r2 -w1 -n\n"
            << "'D' option: measure loaded latency at a specific bandwidth utilization\n";
}

}  // namespace mivo
