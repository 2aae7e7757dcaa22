// Reporters receive the records of finished measurements. The text reporter
// writes what mivo always printed: console lines, log files and result files.
#ifndef MIVO_REPORTER_H_
#define MIVO_REPORTER_H_

#include <time.h>

#include <fstream>
#include <ostream>
#include <string>

#include "Result.h"

namespace mivo {

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void LatencyDone(const LatencyRecord& record) = 0;
  // One counted sample of a bandwidth measurement under way; `number` counts from 1.
  virtual void BandwidthSample(const BandwidthRecord& record, int32_t number, double mbps) = 0;
  virtual void BandwidthDone(const BandwidthRecord& record) = 0;
  // One point of the delay search; `record` holds the points so far.
  virtual void LoadedLatencyPoint(const LoadedLatencyRecord& record,
                                  const mivo::LoadedLatencyPoint& point) = 0;
  virtual void LoadedLatencyDone(const LoadedLatencyRecord& record) = 0;
  virtual void MatrixDone(const MatrixRecord&) {}
  // The sizes and the mix of a loaded-latency target, before its first point.
  virtual void LoadedLatencySetUp(const LoadedLatencyRecord&) {}
  virtual void ProtocolAnalyzerDone(const ProtocolAnalyzerRecord&) {}
};

// Passes every record on to `next` (which may be null); a reporter that looks
// at some records derives from it and overrides only those.
class ForwardingReporter : public Reporter {
 public:
  explicit ForwardingReporter(Reporter* next) : next_(next) {}
  void LatencyDone(const LatencyRecord& record) override {
    if (next_ != nullptr) next_->LatencyDone(record);
  }
  void BandwidthSample(const BandwidthRecord& record, int32_t number, double mbps) override {
    if (next_ != nullptr) next_->BandwidthSample(record, number, mbps);
  }
  void BandwidthDone(const BandwidthRecord& record) override {
    if (next_ != nullptr) next_->BandwidthDone(record);
  }
  void LoadedLatencyPoint(const LoadedLatencyRecord& record,
                          const mivo::LoadedLatencyPoint& point) override {
    if (next_ != nullptr) next_->LoadedLatencyPoint(record, point);
  }
  void LoadedLatencyDone(const LoadedLatencyRecord& record) override {
    if (next_ != nullptr) next_->LoadedLatencyDone(record);
  }
  void MatrixDone(const MatrixRecord& record) override {
    if (next_ != nullptr) next_->MatrixDone(record);
  }
  void LoadedLatencySetUp(const LoadedLatencyRecord& record) override {
    if (next_ != nullptr) next_->LoadedLatencySetUp(record);
  }
  void ProtocolAnalyzerDone(const ProtocolAnalyzerRecord& record) override {
    if (next_ != nullptr) next_->ProtocolAnalyzerDone(record);
  }

 private:
  Reporter* next_;
};

// Console lines on standard output, and at output level 1 or 2 one log or
// result file per measurement in the working directory. The head of the
// chain: every record is printed first, then handed to `next`.
class TextReporter : public ForwardingReporter {
 public:
  /// `verbose`: -1 silent, 0 console only, 1 also files, 2 also debug sections.
  /// `filename`: the -o prefix as stored (with its "_"), empty without -o.
  TextReporter(int32_t verbose, std::string filename, Reporter* next = nullptr);

  void LatencyDone(const LatencyRecord& record) override;
  void BandwidthSample(const BandwidthRecord& record, int32_t number, double mbps) override;
  void BandwidthDone(const BandwidthRecord& record) override;
  void LoadedLatencyPoint(const LoadedLatencyRecord& record,
                          const mivo::LoadedLatencyPoint& point) override;
  void LoadedLatencyDone(const LoadedLatencyRecord& record) override;
  void LoadedLatencySetUp(const LoadedLatencyRecord& record) override;
  void ProtocolAnalyzerDone(const ProtocolAnalyzerRecord& record) override;
  // The --matrix table, printed at every output level.
  void MatrixDone(const MatrixRecord& record) override;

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
  void PrintLoadedSample(std::ostream& os, const LoadedLatencyRecord& record,
                         const mivo::LoadedLatencyPoint& point, bool to_file) const;

  int32_t verbose_;
  std::string filename_;
};

// Year-month-day-hour-minute-second of `local` joined by "-", no leading zeros.
std::string FileTimeStamp(const struct tm& local);
// The same for the local time now.
std::string FileTimeStampNow();
// Creates or truncates a result file and makes it writable for everyone, so a
// run under sudo leaves files the user can replace; false when it cannot open.
bool OpenResultFile(std::ofstream& file, const std::string& name);
// The --matrix table: a row per processor node, a column per memory node.
void PrintMatrixTable(std::ostream& os, const MatrixRecord& record);
// The memory-target line of console and files; devmem ranges print in hex.
void WriteMemoryTarget(std::ostream& os, const MemoryTarget& target);
// The header line naming a vector width other than the default 128 bits;
// empty for 128, so default output stays as it always was.
std::string WidthLine(int32_t width);

}  // namespace mivo

#endif  // MIVO_REPORTER_H_
