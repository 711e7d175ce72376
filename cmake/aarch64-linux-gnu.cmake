# Cross build for 64-bit ARM Linux with Debian's cross compilers and the
# target's libraries from its multiarch packages (scripts/deps.sh arm):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# The tests run through qemu's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KVR_TRIPLE aarch64-linux-gnu)
set(KVR_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/CrossDebian.cmake)
