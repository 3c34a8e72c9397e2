# Run by `cmake --install` (and CPack): writes the desktop entry for the
# prefix being installed to and installs it. Set by the caller:
# tarvick_template, tarvick_entry (the file's name), tarvick_stage,
# tarvick_bindir, tarvick_datadir, tarvick_applications.

# A folder as installed: relative ones lie under the prefix.
function(tarvick_installed_dir dir out)
  cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE OUTPUT_VARIABLE full)
  string(REGEX REPLACE "(.)/$" "\\1" full "${full}")
  set(${out} "${full}" PARENT_SCOPE)
endfunction()

# Escapes `value` for a desktop entry's string: backslash, newline, tab.
function(tarvick_desktop_string value out)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Exec holds a command line: a program path with reserved characters goes
# in double quotes (with ", `, $ and \ escaped inside them), and a literal %
# is written %%.
function(tarvick_exec_argument path out)
  string(REPLACE "%" "%%" path "${path}")
  if(path MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" path "${path}")
    set(path "\"${path}\"")
  endif()
  tarvick_desktop_string("${path}" path)
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

tarvick_installed_dir("${tarvick_bindir}" bindir)
tarvick_installed_dir("${tarvick_datadir}" datadir)
tarvick_exec_argument("${bindir}/tarvick" TARVICK_EXEC)
tarvick_desktop_string("${datadir}" TARVICK_PATH)

# One staging folder per destination, so that installs to different places
# running at once (a package being built, a test tree) do not meet.
string(MD5 destination "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(entry "${tarvick_stage}/${destination}/${tarvick_entry}")
configure_file("${tarvick_template}" "${entry}" @ONLY)

cmake_path(ABSOLUTE_PATH tarvick_applications BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE)
file(INSTALL DESTINATION "${tarvick_applications}" TYPE FILE FILES "${entry}")
