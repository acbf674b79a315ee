# 32-bit x86 (i386): Debian's cross tool chain. The programs run natively on a 64-bit x86
# kernel, with the tool chain's own C library: they are linked to find its loader and
# libraries under /usr/i686-linux-gnu, so no emulator is needed (and qemu-i386 is not used:
# its forked children spin here).
set(REWHEN_TRIPLET i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=/usr/i686-linux-gnu/lib/ld-linux.so.2 -Wl,-rpath,/usr/i686-linux-gnu/lib")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
