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

function(tarvick_add_test_binary name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL;TIMEOUT;SERIAL"
    "SOURCES;LIBRARIES;DEFINITIONS;DEPENDS;PROPERTIES")
  if(NOT arg_LABEL OR NOT arg_SOURCES)
    message(FATAL_ERROR "tarvick_add_test_binary(${name}): LABEL and SOURCES are needed")
  endif()

  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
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
