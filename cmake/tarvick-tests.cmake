# One way to declare a test binary: GoogleTest's main linked in, its tests
# found by gtest_discover_tests, each with a label and a time bound, and the
# folder TARVICK_E2E_ARTIFACTS where a failing test keeps what shows why
# (tests/e2e/harness/artifacts.h).
#
#   tarvick_add_test_binary(<name> LABEL <label> SOURCES <file>...
#     [LIBRARIES <target>...]       linked besides GoogleTest's main
#     [DEFINITIONS <definition>...] compile definitions of its own
#     [DEPENDS <target>...]         built before it: what its tests run or read
#     [TIMEOUT <seconds>]           each test's bound (else ctest's --timeout)
#     [SERIAL <gtest filter>]       these tests run with the machine to
#                                   themselves (RUN_SERIAL)
#     [PROPERTIES <name> <value>...] more properties for every test)
find_package(GTest REQUIRED)
include(GoogleTest)

# GoogleTest's header and the standard library's that most tests include,
# parsed once a build: every test binary reuses one precompiled header, the
# test libraries (tarvick_test_library) another, since a library's code is
# position independent and a program's is not, and GCC takes a precompiled
# header only where that matches. GCC takes it only where the macros match
# too: SDL's, libpulse's and GLib's flags define _REENTRANT (-D_REENTRANT or
# -pthread), so every test source is built with it, which glibc ignores.
set(TARVICK_TEST_PCH ON CACHE BOOL "Precompile the tests' common headers")
set(tarvick_test_pch_headers <gtest/gtest.h> <algorithm> <chrono> <filesystem>
  <fstream> <functional> <optional> <string> <thread> <vector>)
if(TARVICK_TEST_PCH)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tarvick_test_pch.cpp CONTENT "")
  add_executable(tarvick_test_pch ${CMAKE_BINARY_DIR}/tarvick_test_pch.cpp)
  target_link_libraries(tarvick_test_pch PRIVATE GTest::gtest_main)
  target_precompile_headers(tarvick_test_pch PRIVATE ${tarvick_test_pch_headers})
  add_library(tarvick_test_library_pch OBJECT ${CMAKE_BINARY_DIR}/tarvick_test_pch.cpp)
  target_link_libraries(tarvick_test_library_pch PRIVATE GTest::gtest)
  target_precompile_headers(tarvick_test_library_pch PRIVATE ${tarvick_test_pch_headers})
  target_compile_definitions(tarvick_test_pch PRIVATE _REENTRANT)
  target_compile_definitions(tarvick_test_library_pch PRIVATE _REENTRANT)
endif()

# A library of the tests' own: built as the test binaries are.
function(tarvick_test_library name)
  if(TARVICK_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM tarvick_test_library_pch)
    target_compile_definitions(${name} PRIVATE _REENTRANT)
  endif()
endfunction()

function(tarvick_add_test_binary name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL;TIMEOUT;SERIAL"
    "SOURCES;LIBRARIES;DEFINITIONS;DEPENDS;PROPERTIES")
  if(NOT arg_LABEL OR NOT arg_SOURCES)
    message(FATAL_ERROR "tarvick_add_test_binary(${name}): LABEL and SOURCES are needed")
  endif()

  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  if(TARVICK_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM tarvick_test_pch)
    target_compile_definitions(${name} PRIVATE _REENTRANT)
    # The header is C++'s: C sources (wayland-scanner's) are built without it.
    foreach(source IN LISTS arg_SOURCES)
      if(source MATCHES "\\.c$")
        set_source_files_properties("${source}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endif()
  if(arg_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()

  set(properties LABELS ${arg_LABEL}
    ENVIRONMENT "TARVICK_E2E_ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/artifacts" ${arg_PROPERTIES})
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()
  if(arg_SERIAL)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "*-${arg_SERIAL}" PROPERTIES ${properties})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${arg_SERIAL}"
      PROPERTIES ${properties} RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
endfunction()
