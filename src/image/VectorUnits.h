// VectorUnits: which vector instruction sets the image and matching kernels
// may use on the processor at hand. Every vector kernel gives the same bytes
// as its portable loop; a build with KVR_PORTABLE_KERNELS (the CMake option
// of that name) answers no to all of them, so that the portable loops alone
// run and are tested on any architecture.
#pragma once

namespace kvr {

// AVX2 on x86-64 (asked of the processor once).
bool haveAvx2();
// NEON (Advanced SIMD) for integer kernels: always on 64-bit ARM, on 32-bit
// ARM where the kernel reports it.
bool haveNeon();
// NEON for kernels on float and double lanes: only on 64-bit ARM, whose
// vector arithmetic rounds as the scalar unit does. 32-bit NEON flushes
// subnormal floats to zero and has no double lanes.
bool haveNeonFloat();

}  // namespace kvr
