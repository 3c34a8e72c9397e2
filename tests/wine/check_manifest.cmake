# cmake -DWINDRES=... -DEXE=... -P check_manifest.cmake
# Fails unless EXE carries the application manifest the loader reads
# (resource type 24, name 1) declaring per-monitor DPI awareness (v2, with
# the older forms for earlier Windows) and Windows 10 among its systems.
# Wine does not scale programs, so only the manifest itself can be checked.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${WINDRES} -i ${EXE} -O rc OUTPUT_VARIABLE resources RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot read the resources of ${EXE}")
endif()
string(FIND "${resources}" "1 24 /* RT_MANIFEST */" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${EXE} has no application manifest")
endif()
string(SUBSTRING "${resources}" ${at} -1 manifest)
string(FIND "${manifest}" "\nEND" end)
string(SUBSTRING "${manifest}" 0 ${end} manifest)
foreach(expected
    "PerMonitorV2, PerMonitor</dpiAwareness>"
    "true/pm</dpiAware>"
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" # Windows 10 and 11
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}" # Windows 7
    "level=\"\"asInvoker\"\"")
  string(FIND "${manifest}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the manifest of ${EXE} lacks ${expected}")
  endif()
endforeach()
message(STATUS "${EXE}: per-monitor DPI aware, made for Windows 7 to 11")
