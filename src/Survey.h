// --survey: plans the whole machine's measurements to a budget, runs them one
// after the other into one document, then writes the CSV, the Prometheus
// file, the plots and report.html beside it.
#ifndef MIVO_SURVEY_H_
#define MIVO_SURVEY_H_

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "Configurator.h"
#include "HostFacts.h"
#include "JsonReporter.h"
#include "Reporter.h"

namespace mivo {

// Runs every measurement one configuration asks for, reporting to `sink`.
using SurveyEngine = std::function<void(const Configurator& config, Reporter* sink)>;

struct SurveyStart {
  std::vector<std::string> command_line;
  std::string start_time;
  double clock_test_s = 0;
  std::vector<std::string> early_warnings;
  HostFacts host;             ///< what the survey's document says of the machine
  std::function<void()> arm;  ///< after the plan, before the first measurement
};

// Plans, and unless --plan was given measures and reports; the exit status.
// `slot` holds the survey's document while it is measured, for the signal
// watcher. Exits with status 1, before measuring, when the budget is too short.
int RunSurvey(const Configurator& config, const SurveyStart& start, const SurveyEngine& engine,
              std::atomic<JsonReporter*>& slot);

// The signal watcher's part once the document of an interrupted survey is
// written: the report of what was finished, marked incomplete. A no-op
// outside a survey.
void FinishInterruptedSurvey();

// The directory a survey writes to without one given: mivo-survey-HOST-STAMP,
// STAMP as SortableTimeStamp writes it.
std::string DefaultSurveyDir(const std::string& host, const std::string& stamp);

}  // namespace mivo

#endif  // MIVO_SURVEY_H_
