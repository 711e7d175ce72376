# What both ARM toolchain files share: Debian's cross compilers for
# KVR_TRIPLE, the target's headers and libraries where multiarch installs
# them, and qemu (KVR_QEMU) to run the target's programs for the tests.
set(CMAKE_C_COMPILER ${KVR_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KVR_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KVR_TRIPLE})
set(PKG_CONFIG_EXECUTABLE ${KVR_TRIPLE}-pkg-config CACHE FILEPATH "pkg-config for the target")

# Programs come from the host, libraries and headers only from the target
# (multiarch keeps them under the triple's folders of /usr).
set(CMAKE_FIND_ROOT_PATH /usr/${KVR_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# qemu runs the target's programs with the target's loader and libraries
# from the multiarch packages (libc6:ARCH and the others, under /lib and
# /usr/lib/TRIPLE). Not with -L /usr/TRIPLE, the cross compiler's own copy of
# the C library: under qemu 7.2 a contended mutex spins for ever with it on
# arm64, and threads crash with it on armhf.
set(CMAKE_CROSSCOMPILING_EMULATOR ${KVR_QEMU})
