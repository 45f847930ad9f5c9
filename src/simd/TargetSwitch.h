// The one way the engine compiles code for a wider instruction set than the x86-64 baseline: a file includes
// every header it needs first, then opens a target region, defines its vector code and closes the region.
// Only the functions defined inside are built for the wider set, so no inline function of a shared header is
// ever compiled in a form that baseline code would then share, and no build flag or source property is
// needed: every target that compiles the engine's sources (the library, the tests, the fuzzers) gets the
// same code. No region enables FMA: every product is rounded before its addition, and the one fused
// operation (AVX-512 spot lanes) is asked for by name.
#ifndef QVK_SIMD_TARGET_SWITCH_H
#define QVK_SIMD_TARGET_SWITCH_H

#if defined(__clang__)
#define QVK_TARGET_PUSH(features) \
    _Pragma(QVK_TARGET_STRING(clang attribute push(__attribute__((target(features))), apply_to = function)))
#define QVK_TARGET_POP _Pragma("clang attribute pop")
#else
#define QVK_TARGET_PUSH(features) _Pragma("GCC push_options") _Pragma(QVK_TARGET_STRING(GCC target(features)))
#define QVK_TARGET_POP _Pragma("GCC pop_options")
#endif
#define QVK_TARGET_STRING(text) #text

#define QVK_BEGIN_TARGET_AVX2 QVK_TARGET_PUSH("avx2")
// GCC 12 takes the intrinsic headers' deliberately undefined start values (_mm512_undefined_*) of some
// conversions for uninitialised reads.
#if defined(__clang__)
#define QVK_BEGIN_TARGET_AVX512 QVK_TARGET_PUSH("avx512f,avx512bw,avx512dq,avx512vl") _Pragma("GCC diagnostic push")
#else
#define QVK_BEGIN_TARGET_AVX512                                                                \
    QVK_TARGET_PUSH("avx512f,avx512bw,avx512dq,avx512vl")                                      \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"") \
        _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#endif
#define QVK_END_TARGET_AVX2 QVK_TARGET_POP
#define QVK_END_TARGET_AVX512 _Pragma("GCC diagnostic pop") QVK_TARGET_POP

#endif
