/*
 * Expands a list of mixes into one benchmark variant per mix, each carrying the shared settings
 * with r, w and non_temp_write replaced. The label counts from 1 and names the ratios.
 */
#include "Mixes.h"

#include <gtest/gtest.h>

namespace mivo {
namespace {

TEST(MixVariants, OnePerListedMixInOrderAnnouncedWithItsRatios) {
  Configurator config;
  config.mixes = {{2, 1, false}, {0, 1, true}, {3, 0, false}};
  config.mem_size = 1 << 20;
  config.bw_delay = 40;
  const std::vector<Variant> variants = MixVariants(config);
  const struct {
    const char* label;
    int32_t r;
    int32_t w;
    bool non_temporal;
  } expected[] = {
      {"\nMix 1 of 3: read 2 : write 1\n", 2, 1, false},
      {"\nMix 2 of 3: read 0 : write 1, non-temporal\n", 0, 1, true},
      {"\nMix 3 of 3: read 3 : write 0\n", 3, 0, false},
  };
  // A fatal size check, because the loop below indexes expected by the variant's position and
  // would run past it if there were more variants.
  ASSERT_EQ(variants.size(), std::size(expected));
  for (size_t i = 0; i < variants.size(); ++i) {
    EXPECT_EQ(variants[i].label, expected[i].label);
    EXPECT_EQ(variants[i].config.r, expected[i].r) << i;
    EXPECT_EQ(variants[i].config.w, expected[i].w) << i;
    EXPECT_EQ(variants[i].config.non_temp_write, expected[i].non_temporal) << i;
    EXPECT_EQ(variants[i].config.mem_size, 1 << 20) << "the rest of the settings stay";
    EXPECT_EQ(variants[i].config.bw_delay, 40);
    EXPECT_TRUE(variants[i].targets.empty()) << "the engine takes the configured targets";
  }
}

}  // namespace
}  // namespace mivo
