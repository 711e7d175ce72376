# Cross build for 32-bit ARM Linux (hard-float ABI, Debian's armhf: ARMv7
# with VFPv3-D16, NEON optional) with Debian's cross compilers and the
# target's libraries from its multiarch packages (scripts/deps.sh arm):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# The tests run through qemu's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KVR_TRIPLE arm-linux-gnueabihf)
set(KVR_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/CrossDebian.cmake)
