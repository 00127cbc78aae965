// The processor level the kernels run at: what a VESK_CPU word gives on a
// processor of each level, the message for a level it lacks or a word it
// does not know, and the level in use in this process (VESK_CPU as the
// test runs it, under the processor's own level).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <strings.h>

#include <string>

#include "core/cpulevel.h"

using namespace vesk;

TEST(CpuLevel, AWordLowersTheLevelOrIsRefusedWithAMessage) {
  struct Case {
    const char *word;
    int detected, want;
    const char *message;  // "" when none
  } cases[] = {
      {nullptr, CPU_AVX512, CPU_AVX512, ""},
      {"", CPU_AVX2, CPU_AVX2, ""},
      {"baseline", CPU_AVX512, CPU_BASELINE, ""},
      {"avx2", CPU_AVX512, CPU_AVX2, ""},
      {"avx512", CPU_AVX512, CPU_AVX512, ""},
      {"AVX2", CPU_AVX2, CPU_AVX2, ""},
      {"baseline", CPU_BASELINE, CPU_BASELINE, ""},
      {"avx512", CPU_AVX2, CPU_AVX2, "VESK_CPU=avx512: this processor has no AVX-512; using avx2"},
      {"avx2", CPU_BASELINE, CPU_BASELINE,
       "VESK_CPU=avx2: this processor has no AVX2 with FMA; using baseline"},
      {"avx512", CPU_BASELINE, CPU_BASELINE,
       "VESK_CPU=avx512: this processor has no AVX-512; using baseline"},
      {"sse4", CPU_AVX512, CPU_AVX512,
       "VESK_CPU=sse4: not a level (baseline, avx2, avx512); using avx512"},
      {"avx2 ", CPU_AVX2, CPU_AVX2,
       "VESK_CPU=avx2 : not a level (baseline, avx2, avx512); using avx2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.word ? c.word : "(unset)") + " on " + cpuLevelName(c.detected));
    std::string message = "left over";
    EXPECT_EQ(cpuLevelFor(c.word, c.detected, &message), c.want);
    EXPECT_EQ(message, c.message);
  }
}

TEST(CpuLevel, TheLevelInUseIsTheOneVeskCpuAsksUnderTheProcessors) {
  const int detected = cpuDetectedLevel();
  ASSERT_GE(detected, CPU_BASELINE);
  ASSERT_LE(detected, CPU_AVX512);
#if !VESK_X86_LEVELS
  EXPECT_EQ(detected, CPU_BASELINE);
#endif
  std::string message;
  EXPECT_EQ(cpuLevel(), cpuLevelFor(getenv("VESK_CPU"), detected, &message));
  EXPECT_LE(cpuLevel(), detected);
  const char *asked = getenv("VESK_CPU");
  if (asked && *asked && message.empty()) {
    EXPECT_EQ(strcasecmp(asked, cpuLevelName(cpuLevel())), 0);
  }
}
