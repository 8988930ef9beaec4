// SPDX-License-Identifier: MIT
// Hints to the compiler for the per-byte paths; other compilers get plain functions.
#pragma once

#if defined(__GNUC__)
#define VEXLORN_ALWAYS_INLINE [[gnu::always_inline]] inline
#define VEXLORN_NOINLINE [[gnu::noinline]]
#define VEXLORN_COLD [[gnu::cold, gnu::noinline]]
#define VEXLORN_FLATTEN [[gnu::flatten]]
#elif defined(_MSC_VER)
#define VEXLORN_ALWAYS_INLINE __forceinline
#define VEXLORN_NOINLINE __declspec(noinline)
#define VEXLORN_COLD __declspec(noinline)
#define VEXLORN_FLATTEN
#else
#define VEXLORN_ALWAYS_INLINE inline
#define VEXLORN_NOINLINE
#define VEXLORN_COLD
#define VEXLORN_FLATTEN
#endif

// Tells the compiler that the condition is almost always true, so that the common path of a
// per-byte branch falls straight through.
inline bool is_likely(bool condition) {
#if defined(__GNUC__)
  return __builtin_expect(condition ? 1L : 0L, 1L) != 0;
#else
  return condition;
#endif
}
