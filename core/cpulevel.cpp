/*
 * cpulevel.cpp --
 *     The processor's level, asked once as the library loads, and the
 *     VESK_CPU setting that lowers it (see cpulevel.h).
 */
#include "core/cpulevel.h"

#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

namespace vesk {

namespace {

const char *const kLevelNames[] = {"baseline", "avx2", "avx512"};
constexpr int kLevelCount = sizeof kLevelNames / sizeof kLevelNames[0];
static_assert(kLevelCount == CPU_AVX512 + 1, "a name for every level");

/*
 * detectLevel --
 *     The processor's level, asked feature by feature (clang's
 *     __builtin_cpu_supports knows no level names).  The features asked
 *     imply the others of their level on every processor that has them
 *     (F16C and MOVBE with AVX2, FMA and BMI2); the answers include the
 *     system's support of the wider registers.
 */
int detectLevel() {
#if VESK_X86_LEVELS
  __builtin_cpu_init();
  const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                  __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  const bool v4 = v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                  __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
                  __builtin_cpu_supports("avx512vl");
  return v4 ? CPU_AVX512 : v3 ? CPU_AVX2 : CPU_BASELINE;
#else
  return CPU_BASELINE;
#endif
}

}  // namespace

const char *cpuLevelName(int level) {
  return level >= 0 && level < kLevelCount ? kLevelNames[level] : "?";
}

int cpuLevelFor(const char *word, int detected, std::string *message) {
  message->clear();
  if (!word || !*word) return detected;
  for (int level = 0; level < kLevelCount; level++) {
    if (strcasecmp(word, kLevelNames[level]) != 0) continue;
    if (level <= detected) return level;
    *message = std::string("VESK_CPU=") + word + ": this processor has no " +
               (level == CPU_AVX512 ? "AVX-512" : "AVX2 with FMA") + "; using " +
               cpuLevelName(detected);
    return detected;
  }
  *message = std::string("VESK_CPU=") + word + ": not a level (baseline, avx2, avx512); using " +
             cpuLevelName(detected);
  return detected;
}

int cpuDetectedLevel() {
  static const int level = detectLevel();
  return level;
}

/* The message goes straight to the process's standard error: this runs as
   the library loads, before any interpreter or console exists. */
int resolveCpuLevel() {
  std::string message;
  const int level = cpuLevelFor(getenv("VESK_CPU"), cpuDetectedLevel(), &message);
  if (!message.empty()) fprintf(stderr, "%s\n", message.c_str());
  return level;
}

namespace {

/* Asked as the library loads: a refused VESK_CPU is reported then, once. */
[[maybe_unused]] const int levelAtLoad = cpuLevel();

}  // namespace

}  // namespace vesk
