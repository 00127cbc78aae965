/*
 * cpulevel.h --
 *     The one choice of vector kernels.  The processor's level is found
 *     once, as the library loads: baseline x86-64, AVX2 with FMA
 *     (x86-64-v3) or AVX-512 (x86-64-v4).  VESK_CPU=baseline|avx2|avx512
 *     lowers it (the tests run every level the machine has).  Every kernel
 *     built for more than one level is chosen through cpuLevel(), once a
 *     call or a row; on other processors only the portable builds exist.
 *
 *     The kernels and their levels (a level a kernel has no build for runs
 *     the next lower build):
 *       raster/pixels.cpp         copyLineBytes                   avx2, baseline
 *       raster/linecache.cpp      splitRGB, joinRGB               avx2, baseline
 *       raster/jpeg.cpp           splitJpegRow (SSSE3 byte
 *                                 shuffles of RGB rows at avx2),
 *                                 interleaveJpegRow               avx2, baseline
 *       raster/fftfile.cpp        measureFFTStats (four runs a
 *                                 vector at avx2)                 avx2, baseline
 *       processing/rotate.cpp     rotateReverse1, 2, 4            avx2, baseline
 *       processing/copy.cpp       binSums                         avx2, baseline
 *       processing/convolve.cpp   convolveTaps                    avx2, baseline
 *                                 convolveDenseRows,
 *                                 widenPaddedRow                  avx512, avx2, baseline
 *       processing/boundimg.cpp   floatArithmeticRuns (AVX2
 *                                 intrinsics at avx2)             avx2, baseline
 *       processing/isocluster.cpp isoSearch, isoSearchBlock,
 *                                 isoSearchBounded                avx2, baseline
 *       processing/georef.cpp     affineBilinearFloat             avx2, baseline
 *       processing/resample.cpp   resampleBilinearH, V            avx2, baseline
 *                                 resampleAverageHalf2            avx512, avx2, baseline
 *       processing/fftkernel.cpp  fftRadix2Planned, columnsRadix2 avx2, baseline
 *                                 the row and column transforms   avx512, avx2 (the
 *                                                                 baseline's: the
 *                                                                 radix-2 loops)
 *
 *     Every level gives the same bytes but for one documented difference:
 *     at the AVX2 and AVX-512 levels the FFT's butterflies fuse the
 *     products w b into multiply-adds (g++ vectorises the radix-2 loops so,
 *     and the vector transforms do the same), while the baseline rounds
 *     each product.  The inverse and filtered transforms' samples differ
 *     there by about one rounding of a float at most (measured: under
 *     2^-23 of the larger of 1 and the sample); the forward transform of
 *     an integer image is the same.  tests/processing/arithreads.test
 *     bounds the difference.
 */
#ifndef VESK_CORE_CPULEVEL_H
#define VESK_CORE_CPULEVEL_H

#include <string>

namespace vesk {

enum CpuLevel { CPU_BASELINE = 0, CPU_AVX2 = 1, CPU_AVX512 = 2 };

/* The level cpuLevel() gives, worked out on its first call. */
int resolveCpuLevel();

/* The level the kernels run at: the processor's, or the lower one VESK_CPU names. */
inline int cpuLevel() {
  static const int level = resolveCpuLevel();
  return level;
}

/* The processor's own level, whatever VESK_CPU says. */
int cpuDetectedLevel();

/* "baseline", "avx2" or "avx512". */
const char *cpuLevelName(int level);

/*
 * cpuLevelFor --
 *     The level a VESK_CPU word gives on a processor of level `detected`:
 *     the level it names when the processor has it, else `detected` with
 *     a one-line message (naming VESK_CPU) in *message.  A null or empty
 *     word gives `detected` and no message.
 */
int cpuLevelFor(const char *word, int detected, std::string *message);

}  // namespace vesk

/*
 * The builds of a kernel.  VESK_AT_AVX2 and VESK_AT_AVX512 are the target
 * attributes of its AVX2 and AVX-512 builds; VESK_X86_LEVELS says they
 * exist (x86-64 with GCC or clang).  Elsewhere only the baseline build is
 * made and cpuLevel() is always CPU_BASELINE.
 */
#if defined(__x86_64__) && defined(__GNUC__)
#define VESK_X86_LEVELS 1
#define VESK_AT_AVX2 __attribute__((target("arch=x86-64-v3")))
#define VESK_AT_AVX512 __attribute__((target("arch=x86-64-v4")))
#else
#define VESK_X86_LEVELS 0
#endif

/* g++'s per-function optimisation settings of a kernel (clang has none:
   its kernels build with the file's). */
#if defined(__clang__)
#define VESK_GCC_OPTIMIZE(...)
#else
#define VESK_GCC_OPTIMIZE(...) __attribute__((optimize(__VA_ARGS__)))
#endif

/* The body of a kernel built for several levels: no target of its own,
   inlined into each build. */
#define VESK_KERNEL_BODY __attribute__((always_inline)) inline

/*
 * VESK_KERNEL_LEVELS(ret, name, params, args) { body }
 * VESK_KERNEL_LEVELS_AVX512(ret, name, params, args) { body } --
 *     Define the kernel `ret name params` with the body that follows,
 *     built for the baseline and for AVX2 (an AVX-512 level runs the AVX2
 *     build), and with the second form for AVX-512 as well; each call
 *     runs the build of cpuLevel().  args: the parameters' names, in
 *     parentheses.  The body becomes the always-inlined name##Body, the
 *     builds name##Baseline, name##Avx2 and name##Avx512: functions with
 *     the kernel's own parameters, restrict qualifiers included (a
 *     template over the function's type would lose them, and with them
 *     the loops' vector code).
 */
#define VESK_KERNEL_BUILD(attributes, ret, name, params, args, body) \
  __attribute__((noinline)) attributes static ret name params { return body args; }
#if VESK_X86_LEVELS
#define VESK_KERNEL_LEVELS(ret, name, params, args)                                       \
  VESK_KERNEL_BODY ret name##Body params;                                                 \
  VESK_KERNEL_BUILD(, ret, name##Baseline, params, args, name##Body)                      \
  VESK_KERNEL_BUILD(VESK_AT_AVX2, ret, name##Avx2, params, args, name##Body)              \
  ret name params {                                                                       \
    return ::vesk::cpuLevel() >= ::vesk::CPU_AVX2 ? name##Avx2 args : name##Baseline args; \
  }                                                                                       \
  VESK_KERNEL_BODY ret name##Body params
#define VESK_KERNEL_LEVELS_AVX512(ret, name, params, args)                       \
  VESK_KERNEL_BODY ret name##Body params;                                        \
  VESK_KERNEL_BUILD(, ret, name##Baseline, params, args, name##Body)             \
  VESK_KERNEL_BUILD(VESK_AT_AVX2, ret, name##Avx2, params, args, name##Body)     \
  VESK_KERNEL_BUILD(VESK_AT_AVX512, ret, name##Avx512, params, args, name##Body) \
  ret name params {                                                              \
    const int level = ::vesk::cpuLevel();                                        \
    return level >= ::vesk::CPU_AVX512 ? name##Avx512 args                       \
           : level >= ::vesk::CPU_AVX2 ? name##Avx2 args                         \
                                       : name##Baseline args;                    \
  }                                                                              \
  VESK_KERNEL_BODY ret name##Body params
#else
#define VESK_KERNEL_LEVELS(ret, name, params, args) \
  VESK_KERNEL_BODY ret name##Body params;           \
  ret name params { return name##Body args; }       \
  VESK_KERNEL_BODY ret name##Body params
#define VESK_KERNEL_LEVELS_AVX512 VESK_KERNEL_LEVELS
#endif

#endif
