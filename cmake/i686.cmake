# The 32-bit tree: gripperd and gripperctl as the arm's control computer runs them,
# a 32-bit x86 processor with the robot maker's own Linux and its older libraries.
# Chosen with -DGRIPPERD_ARCH=i686 (CMakeLists.txt), or as a toolchain file.
#
# The floor is the Pentium 4's instruction set: i686 with SSE and SSE2. SSE2 is
# the part that matters: with -mfpmath=sse doubles are computed in 64-bit SSE
# registers, as on x86-64, not in the x87's 80-bit ones, so a float rounds and
# prints the same in both builds (SSE alone has no double arithmetic). pentium4
# is the oldest -march that has SSE2, so the floor asks for nothing beyond it;
# every 32-bit x86 part a controller has been built on since has it. Its tuning
# is NetBurst's, wrong for any processor in use now, hence -mtune=generic.
#
# Every program is static (glibc, libstdc++, libgcc included): the controller's
# libraries are not the ones it is built against, and it loads no program
# interpreter of ours. {fmt} and spdlog are compiled in header-only (the
# top-level CMakeLists.txt); there is no 32-bit libfmt or libspdlog to link.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
#
# glibc's time_t, and time functions with it (localtime_r, timespec, stat's
# times), are 32 bits on i386 unless _TIME_BITS=64 asks for its 64-bit ones
# (which need _FILE_OFFSET_BITS=64): a date past 2038-01-19 would wrap to 1901
# in the daemon's log times and the tools' clocks. libstdc++ keeps its own
# time_t inside, but passes time only as std::chrono values.
set(i686_flags "-m32 -march=pentium4 -mtune=generic -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "${i686_flags}")
set(CMAKE_C_FLAGS_INIT "${i686_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -static")
set(GRIPPERD_STATIC ON)
