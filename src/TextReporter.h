// The text reporter: what mivo always printed about a measurement, as console
// lines, log files and result files.
#ifndef MIVO_TEXT_REPORTER_H_
#define MIVO_TEXT_REPORTER_H_

#include <fstream>
#include <ostream>
#include <string>

#include "RecordText.h"
#include "Reporter.h"

namespace mivo {

// Console lines on standard output, and at output level 1 or 2 one log or
// result file per measurement in the working directory.
class TextReporter : public Reporter {
 public:
  /// `verbose`: -1 silent, 0 console only, 1 also files, 2 also debug sections.
  /// `filename`: the -o prefix as stored (with its "_"), empty without -o.
  TextReporter(int32_t verbose, std::string filename);

  // The "Memory #N Result" header, at every output level.
  void TargetBegins(const TargetHeader& header) override;
  void BandwidthSample(const BandwidthRecord& record, int32_t number, double mbps) override;
  void LoadedLatencyPoint(const LoadedLatencyRecord& record,
                          const mivo::LoadedLatencyPoint& point) override;
  void LoadedLatencySetUp(const LoadedLatencyRecord& record) override;
  void Done(const Record& record) override;

  // File names: prefix, target and mix, then "_<time stamp>.txt" (the latency
  // log has no "_" before the stamp).
  std::string LatencyLogName(const LatencyRecord& record, const std::string& stamp) const;
  std::string BandwidthFileName(const BandwidthRecord& record, const std::string& stamp) const;
  std::string LoadedLatencyFileName(const LoadedLatencyRecord& record,
                                    const std::string& stamp) const;

  void WriteLatencyLog(const LatencyRecord& record, const std::string& name) const;
  void WriteBandwidthFile(const BandwidthRecord& record, const std::string& name) const;
  void WriteLoadedLatencyFile(const LoadedLatencyRecord& record, const std::string& name) const;

  // Set-up blocks the loaded-latency console also prints before measuring.
  void PrintLoadedSizes(std::ostream& os, const LoadedLatencyRecord& record) const;
  void PrintLoadedRatios(std::ostream& os, const LoadedLatencyRecord& record) const;

 private:
  // A finished record's console lines and files, one overload per kind.
  void Print(const LatencyRecord& record);
  void Print(const BandwidthRecord& record);
  void Print(const LoadedLatencyRecord& record);
  void Print(const ProtocolAnalyzerRecord& record);
  // The --matrix table, printed at every output level.
  void Print(const MatrixRecord& record);
  // The --sweep, --c2c, --scaling and --interleave-sweep tables, printed at
  // every output level but -1.
  void Print(const SweepRecord& record);
  void Print(const BandwidthSweepRecord& record);
  void Print(const C2cRecord& record);
  void Print(const ScalingRecord& record);
  void Print(const InterleaveSweepRecord& record);
  void PrintLoadedSample(std::ostream& os, const LoadedLatencyRecord& record,
                         const mivo::LoadedLatencyPoint& point, bool to_file) const;

  int32_t verbose_;
  std::string filename_;
};

// Creates or truncates a result file with the permissions the umask leaves of
// 0666: a file everyone may rewrite is a result anyone can forge. False when
// it cannot open.
bool OpenResultFile(std::ofstream& file, const std::string& name);
// The --matrix table: a row per processor node, a column per memory node.
void PrintMatrixTable(std::ostream& os, const MatrixRecord& record);

}  // namespace mivo

#endif  // MIVO_TEXT_REPORTER_H_
