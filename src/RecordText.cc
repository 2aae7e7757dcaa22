/*
 * Writes the memory-target line and builds result-file names from a record's target index, mix and
 * time stamp. In each name function a non-empty prefix replaces the default that starts with "mem"
 * and the target index, and the stamp goes last. Only strings and stream output are made here; no
 * file is opened.
 */
#include "RecordText.h"

#include "Interleave.h"

namespace mivo {

namespace {

// "2r1wn": the mix as file names carry it.
std::string mix_name(int32_t read, int32_t write, bool non_temporal) {
  std::string name;
  // A side that is zero is left out: read 1, write 0 gives "1r". The "n" hangs on the write part,
  // so a mix without writes does not show it.
  if (read != 0) name += std::to_string(read) + "r";
  if (write != 0) name += std::to_string(write) + "w" + (non_temporal ? "n" : "");
  return name;
}

}  // namespace

void WriteMemoryTarget(std::ostream& os, const MemoryTarget& target) {
  switch (target.type) {
    case SYSMEM:
      // The weights are tested first, so an interleaved target prints them whatever its node says.
      if (!target.interleave.empty())
        os << "mem-numa_id: interleave " << InterleaveText(target.interleave) << "\n";
      else if (target.follows_system)
        os << "mem-numa_id: none (follow the system allocation)\n";
      else
        os << "mem-numa_id: " << target.node << "\n";
      break;
    case DEVDAX:
    case PMEM:
      os << "mem_path: " << target.path << "\n";
      break;
    case DEVMEM:
      // std::hex stays set on the stream, so decimal is restored for whatever the caller prints
      // next.
      os << "base addr  : 0x" << std::hex << target.base_addr << std::dec << "\n";
      break;
  }
}

std::string LatencyLogName(const std::string& prefix, const LatencyRecord& record,
                           const std::string& stamp) {
  std::string name = prefix;
  if (name.empty()) {
    name = "mem" + std::to_string(record.target.index) + "_";
    if (record.pattern == SEQUENTIAL) name += "seq_";
    if (record.pattern == RANDOM) name += "rnd_";
    name += record.delayed ? "delayed-lat_" : "burst-lat_";
  }
  // -1 means no load delay; 0 is a real one and gives "delay0_". The part is added after a given
  // prefix too.
  if (record.load_delay != -1) name += "delay" + std::to_string(record.load_delay) + "_";
  return name + stamp + ".txt";
}

std::string BandwidthFileName(const std::string& prefix, const BandwidthRecord& record,
                              const std::string& stamp) {
  std::string name = prefix.empty() ? "mem" + std::to_string(record.target.index) + "_BW_result_"
                                    : prefix + "_";
  return name + mix_name(record.mix.read, record.mix.write, record.mix.non_temporal) + "_" + stamp + ".txt";
}

std::string LoadedLatencyFileName(const std::string& prefix, const LoadedLatencyRecord& record,
                                  const std::string& stamp) {
  std::string name = prefix.empty()
                         ? "mem" + std::to_string(record.target.index) + "_loaded-lat_result_"
                         : prefix;
  return name + mix_name(record.mix.read, record.mix.write, record.mix.non_temporal) + "_" + stamp + ".txt";
}

}  // namespace mivo
