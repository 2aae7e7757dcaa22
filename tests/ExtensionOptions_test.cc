#include "ExtensionOptions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Configurator.h"
#include "test_support.h"

namespace mivo {
namespace {

// The rows whose name or help line the manual text lacks. Roff escapes its
// hyphens and breaks sentences over lines; neither counts.
std::vector<std::string> MissingFromManual(std::string manual) {
  for (size_t at; (at = manual.find("\\-")) != std::string::npos;) manual.erase(at, 1);
  for (char& c : manual) c = c == '\n' ? ' ' : c;
  std::vector<std::string> missing;
  for (const ExtensionOption& row : ExtensionOptions()) {
    if (manual.find(std::string("--") + row.name) == std::string::npos ||
        manual.find(row.help) == std::string::npos)
      missing.push_back(row.name);
  }
  return missing;
}

TEST(ExtensionOptions, ManualPageListsEveryRow) {
  const std::string manual = mivo_test::SlurpFile(MIVO_MANUAL);
  ASSERT_FALSE(manual.empty()) << MIVO_MANUAL;
  EXPECT_EQ(MissingFromManual(manual), std::vector<std::string>{});
}

TEST(ExtensionOptions, ManualCheckNamesTheRowsItLacks) {
  const std::string manual =
      ".TP\n.B \\-\\-no\\-progress\nShow no progress line.\n"
      ".TP\n.B \\-\\-matrix\nmeasure every node\n";
  const std::vector<std::string> missing = MissingFromManual(manual);
  EXPECT_EQ(std::set<std::string>(missing.begin(), missing.end()),
            (std::set<std::string>{"width", "json", "repeat", "csv", "prometheus", "page-size", "placement", "matrix",
                                   "firmware", "sweep", "mixes", "interleave", "interleave-sweep",
                                   "scaling", "c2c", "c2c-every",
                                   "plan", "c2c-per-core"}));
}

TEST(ExtensionOptions, GetoptRowsMatchAndApplyTheirOwnRow) {
  std::vector<struct option> table;
  AppendExtensionOptions(table);
  ASSERT_EQ(table.size(), ExtensionOptions().size());
  std::set<int> values;
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_STREQ(table[i].name, ExtensionOptions()[i].name);
    EXPECT_EQ(table[i].has_arg, ExtensionOptions()[i].has_arg);
    EXPECT_GT(table[i].val, 0xff) << "no short option may share it";
    values.insert(table[i].val);
  }
  EXPECT_EQ(values.size(), table.size());
  Configurator config;
  for (const struct option& row : table) {
    if (std::string(row.name) == "matrix") {
      EXPECT_TRUE(ApplyExtensionOption(config, row.val, nullptr));
    }
  }
  EXPECT_TRUE(config.matrix);
  EXPECT_FALSE(config.show_firmware);
  EXPECT_FALSE(ApplyExtensionOption(config, 'L', nullptr));
  EXPECT_FALSE(ApplyExtensionOption(config, '?', nullptr));
}

}  // namespace
}  // namespace mivo
