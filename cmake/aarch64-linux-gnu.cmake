# 64-bit Arm (arm64): Debian's cross tool chain, tests under qemu-aarch64.
set(REWHEN_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(REWHEN_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
