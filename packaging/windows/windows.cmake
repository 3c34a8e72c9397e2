# The Windows program: its version resource and icon, and what goes beside
# it in the zip (cmake --install puts them all at the root of the prefix).

set(tarvick_rc ${CMAKE_CURRENT_LIST_DIR}/tarvick.rc)
set(tarvick_rc_dir ${CMAKE_CURRENT_BINARY_DIR}/windows)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarvick_version.h.in ${tarvick_rc_dir}/tarvick_version.h @ONLY)
# Notepad and its kin expect CRLF. The zip takes them from here.
set(tarvick_readme ${CMAKE_CURRENT_BINARY_DIR}/readme.txt)
configure_file(${CMAKE_CURRENT_LIST_DIR}/readme.txt ${tarvick_readme} @ONLY NEWLINE_STYLE WIN32)
set(tarvick_license ${CMAKE_CURRENT_BINARY_DIR}/license.txt)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${tarvick_license} @ONLY NEWLINE_STYLE WIN32)

if(TARGET tarvick)
  get_target_property(tarvick_sources tarvick SOURCES)
  if(NOT tarvick_rc IN_LIST tarvick_sources)
    target_sources(tarvick PRIVATE ${tarvick_rc})
  endif()
  # The resource compiler finds tarvick_version.h and tarvick.ico there.
  target_include_directories(tarvick PRIVATE
    $<$<COMPILE_LANGUAGE:RC>:${tarvick_rc_dir}>
    $<$<COMPILE_LANGUAGE:RC>:${TARVICK_ICON_DIR}>
    $<$<COMPILE_LANGUAGE:RC>:${CMAKE_CURRENT_LIST_DIR}>)
  add_dependencies(tarvick tarvick_icons)
  set_source_files_properties(${tarvick_rc} TARGET_DIRECTORY tarvick PROPERTIES
    OBJECT_DEPENDS "${TARVICK_ICON_DIR}/tarvick.ico;${tarvick_rc_dir}/tarvick_version.h;${CMAKE_CURRENT_LIST_DIR}/tarvick.manifest;${CMAKE_CURRENT_LIST_DIR}/manifest.rc")

  install(TARGETS tarvick RUNTIME DESTINATION .)
endif()
# The test build runs with the same manifest as the program.
if(TARGET tarvick_scripted)
  set(tarvick_manifest_rc ${CMAKE_CURRENT_LIST_DIR}/manifest.rc)
  target_sources(tarvick_scripted PRIVATE ${tarvick_manifest_rc})
  target_include_directories(tarvick_scripted PRIVATE $<$<COMPILE_LANGUAGE:RC>:${CMAKE_CURRENT_LIST_DIR}>)
  set_source_files_properties(${tarvick_manifest_rc} TARGET_DIRECTORY tarvick_scripted PROPERTIES
    OBJECT_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/tarvick.manifest")
endif()

install(FILES ${tarvick_waves} ${tarvick_readme} ${tarvick_license} DESTINATION .)

# The installer (tarvick-VERSION-win64-setup.exe), made by makensis from a
# folder of the same files as the zip.
find_program(TARVICK_MAKENSIS makensis)
if(TARGET tarvick AND TARVICK_MAKENSIS)
  set(TARVICK_INSTALLER ${CMAKE_BINARY_DIR}/tarvick-${PROJECT_VERSION}-win64-setup.exe)
  set(tarvick_installer_script ${CMAKE_CURRENT_LIST_DIR}/installer.nsi)
  set(tarvick_installer_stage ${CMAKE_BINARY_DIR}/installer-files)
  set(tarvick_installer_files $<TARGET_FILE:tarvick> ${tarvick_waves} ${tarvick_readme} ${tarvick_license})
  add_custom_command(
    OUTPUT ${TARVICK_INSTALLER}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${tarvick_installer_stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${tarvick_installer_stage}
    COMMAND ${CMAKE_COMMAND} -E copy ${tarvick_installer_files} ${tarvick_installer_stage}
    COMMAND ${TARVICK_MAKENSIS} -V2 -NOCD
            -DVERSION=${PROJECT_VERSION}
            -DSTAGE=${tarvick_installer_stage}
            -DICON=${TARVICK_ICON_DIR}/tarvick.ico
            -DLICENSE=${tarvick_license}
            -DOUTFILE=${TARVICK_INSTALLER}
            ${tarvick_installer_script}
    DEPENDS tarvick tarvick_wavefiles tarvick_icons ${tarvick_installer_files}
            ${tarvick_installer_script} ${TARVICK_ICON_DIR}/tarvick.ico
    COMMENT "Making the installer tarvick-${PROJECT_VERSION}-win64-setup.exe"
    VERBATIM)
  add_custom_target(tarvick_installer ALL DEPENDS ${TARVICK_INSTALLER})
elseif(NOT TARVICK_MAKENSIS)
  message(WARNING "makensis not found (Debian package nsis): no installer")
endif()
