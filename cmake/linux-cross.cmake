# Cross-compiling for another Debian architecture with Debian's cross tool chain for the
# triplet REWHEN_TRIPLET; where REWHEN_QEMU names a qemu-user emulator, the tests run the
# built programs under it, with the target's libraries from /usr/REWHEN_TRIPLET. Included by
# one small file per architecture, which sets those variables.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${REWHEN_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${REWHEN_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${REWHEN_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(REWHEN_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${REWHEN_QEMU} -L /usr/${REWHEN_TRIPLET})
endif()
