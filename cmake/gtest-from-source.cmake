# GoogleTest for a cross build. Debian installs it built for Linux only, so it
# is built here, for the target, from Debian's source package (googletest).
set(TARVICK_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
if(NOT EXISTS ${TARVICK_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${TARVICK_GTEST_SOURCE} (Debian package googletest)")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TARVICK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(library gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${library}) # recent GoogleTest names them itself
    add_library(GTest::${library} ALIAS ${library})
  endif()
endforeach()

get_directory_property(tarvick_gtest_version DIRECTORY ${TARVICK_GTEST_SOURCE} DEFINITION GOOGLETEST_VERSION)

# So that find_package(GTest) takes these targets for the installed package.
set(tarvick_gtest_config ${CMAKE_BINARY_DIR}/googletest-config)
file(WRITE ${tarvick_gtest_config}/GTestConfig.cmake
  "# Built from source by gtest-from-source.cmake; the targets exist already.\n")
file(WRITE ${tarvick_gtest_config}/GTestConfigVersion.cmake
  "set(PACKAGE_VERSION ${tarvick_gtest_version})\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
set(GTest_DIR ${tarvick_gtest_config} CACHE PATH "GoogleTest built from source" FORCE)
