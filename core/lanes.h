/*
 * lanes.h --
 *     Constant lane shuffles of the compilers' vector types, written once
 *     for both: g++ takes a mask vector (__builtin_shuffle), clang the
 *     indices themselves (__builtin_shufflevector).  A macro, not a
 *     function: a vector passed by value to a function built without AVX
 *     changes the ABI, and g++ warns of it at every use.
 */
#ifndef VESK_CORE_LANES_H
#define VESK_CORE_LANES_H

#include <stdint.h>
#include <type_traits>

namespace vesk {

/* The integer vector of V's shape, as g++'s shuffle masks are. */
template <class V, class E = std::remove_cv_t<std::remove_reference_t<decltype(V{}[0])>>>
struct LaneMaskOf {
  typedef std::conditional_t<
      sizeof(E) == 1, int8_t,
      std::conditional_t<sizeof(E) == 2, int16_t, std::conditional_t<sizeof(E) == 4, int32_t, int64_t>>>
      Index;
  typedef Index Type __attribute__((vector_size(sizeof(V))));
};
template <class V>
using LaneMask = typename LaneMaskOf<std::remove_cv_t<std::remove_reference_t<V>>>::Type;

}  // namespace vesk

/* The vector v with lane k taken from v's lane given k-th (constants). */
#if defined(__clang__)
#define VESK_SHUFFLE_LANES(v, ...) __builtin_shufflevector((v), (v), __VA_ARGS__)
#else
#define VESK_SHUFFLE_LANES(v, ...) __builtin_shuffle((v), ::vesk::LaneMask<decltype(v)>{__VA_ARGS__})
#endif

#endif
