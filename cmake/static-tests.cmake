# The static tree's tests: GoogleTest and GoogleMock built from their sources
# (libgtest-dev puts them in /usr/src/googletest), since the installed libraries
# are this machine's word size and shared.
set(GRIPPERD_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
if(NOT EXISTS ${GRIPPERD_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${GRIPPERD_GTEST_SOURCE} (libgtest-dev)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${GRIPPERD_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

# Whether this machine runs the tree's programs itself. A kernel built without
# 32-bit support refuses them ("Exec format error"); ctest then starts each test
# program under the user-mode emulator. Found out by running one, never assumed.
try_compile(probe_built
  SOURCE_FROM_CONTENT probe.cpp "int main() { return 0; }"
  COPY_FILE ${CMAKE_BINARY_DIR}/run-probe
  OUTPUT_VARIABLE probe_log)
if(NOT probe_built)
  message(FATAL_ERROR "cannot build a program for ${CMAKE_SYSTEM_PROCESSOR}:\n${probe_log}")
endif()
execute_process(COMMAND ${CMAKE_BINARY_DIR}/run-probe RESULT_VARIABLE probe_status
  OUTPUT_QUIET ERROR_QUIET)
if(probe_status STREQUAL "0")
  message(STATUS "${CMAKE_SYSTEM_PROCESSOR} programs run here natively")
else()
  find_program(GRIPPERD_EMULATOR qemu-i386-static)
  if(NOT GRIPPERD_EMULATOR)
    message(FATAL_ERROR "this kernel does not run ${CMAKE_SYSTEM_PROCESSOR} programs "
      "(${probe_status}) and there is no qemu-i386-static (qemu-user-static)")
  endif()
  message(STATUS "${CMAKE_SYSTEM_PROCESSOR} programs run here under ${GRIPPERD_EMULATOR}")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${GRIPPERD_EMULATOR})
endif()
