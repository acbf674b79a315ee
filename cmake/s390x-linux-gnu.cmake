# IBM Z, big-endian (s390x): Debian's cross tool chain, tests under qemu-s390x.
set(REWHEN_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(REWHEN_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
