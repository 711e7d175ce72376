/*
 * Preprocessor branches fix most of the answers at build time; AVX2 on x86 and NEON on 32-bit ARM
 * Linux are asked for at run time.
 */
#include "image/VectorUnits.h"

#if defined(__arm__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace kvr {

bool haveAvx2() {
#if defined(KVR_PORTABLE_KERNELS) || !(defined(__x86_64__) || defined(__i386__))
    return false;
#else
    // Initialised on the first call, guarded by the language against concurrent first calls; later
    // calls just read it.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#endif
}

bool haveNeon() {
#if defined(KVR_PORTABLE_KERNELS)
    return false;
#elif defined(__aarch64__)
    return true;
#elif defined(__arm__) && defined(__linux__)
    // Debian's armhf baseline (ARMv7 with VFPv3-D16) does not include NEON.
    static const bool neon = (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
    return neon;
#else
    return false;
#endif
}

bool haveNeonFloat() {
#if defined(KVR_PORTABLE_KERNELS) || !defined(__aarch64__)
    return false;
#else
    return true;
#endif
}

}  // namespace kvr
