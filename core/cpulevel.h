/*
 * cpulevel.h --
 *     The x86-64 level of the processor that the kernels built for
 *     "arch=x86-64-v3" and "arch=x86-64-v4" need, asked feature by feature
 *     (clang's __builtin_cpu_supports knows no level names).  The features
 *     asked imply the others of their level on every processor that has
 *     them (F16C and MOVBE with AVX2, FMA and BMI2).
 */
#ifndef VESK_CORE_CPULEVEL_H
#define VESK_CORE_CPULEVEL_H

namespace vesk {

/* 4, 3, or 0 when the processor has neither level. */
inline int cpuLevel() {
  static const int level = [] {
    __builtin_cpu_init();
    const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    const bool v4 = v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                    __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
                    __builtin_cpu_supports("avx512vl");
    return v4 ? 4 : v3 ? 3 : 0;
  }();
  return level;
}

}  // namespace vesk

#endif
