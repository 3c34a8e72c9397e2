# A game's program goes to games/ (/usr/games), as Debian has it.
if(NOT DEFINED CACHE{CMAKE_INSTALL_BINDIR})
  set(CMAKE_INSTALL_BINDIR games CACHE PATH "User executables (games)")
endif()
include(GNUInstallDirs)

set(tarvick_datadir ${CMAKE_INSTALL_DATADIR}/tarvick)

if(TARGET tarvick)
  install(TARGETS tarvick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${tarvick_waves} DESTINATION ${tarvick_datadir})

foreach(size IN LISTS TARVICK_ICON_SIZES)
  install(FILES ${TARVICK_ICON_DIR}/tarvick-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME tarvick.png)
endforeach()

# The name software centres know it by: the desktop entry and the AppStream
# metainfo are named after it.
set(TARVICK_APP_ID io.github.tarvick.tarvick)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/${TARVICK_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual, compressed the way Debian wants it (gzip -9n: no name, no time).
set(tarvick_man ${CMAKE_CURRENT_BINARY_DIR}/tarvick.6)
add_custom_command(
  OUTPUT ${tarvick_man}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/tarvick.6 ${tarvick_man}
  COMMAND gzip -9 -n -f ${tarvick_man}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tarvick.6
  COMMENT "Compressing the manual"
  VERBATIM)
add_custom_target(tarvick_manual ALL DEPENDS ${tarvick_man}.gz)
install(FILES ${tarvick_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

# The licence and the history, where Debian keeps them for every package.
set(tarvick_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog)
add_custom_command(
  OUTPUT ${tarvick_changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog ${tarvick_changelog}
  COMMAND gzip -9 -n -f ${tarvick_changelog}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(tarvick_changelog ALL DEPENDS ${tarvick_changelog}.gz)
set(tarvick_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvick)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright ${tarvick_changelog}.gz
  DESTINATION ${tarvick_docdir})

# The desktop entry names the program and its folder by their full paths, so
# it is written at install time, for the prefix being installed to (which
# `cmake --install --prefix` and CPack choose then, not now).
install(CODE "
  set(tarvick_template \"${CMAKE_CURRENT_SOURCE_DIR}/${TARVICK_APP_ID}.desktop.in\")
  set(tarvick_entry \"${TARVICK_APP_ID}.desktop\")
  set(tarvick_stage \"${CMAKE_CURRENT_BINARY_DIR}/desktop-entry\")
  set(tarvick_bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(tarvick_datadir \"${tarvick_datadir}\")
  set(tarvick_applications \"${CMAKE_INSTALL_DATADIR}/applications\")
  include(\"${CMAKE_CURRENT_SOURCE_DIR}/install-desktop-entry.cmake\")
")

# The Debian package.
execute_process(COMMAND dpkg --print-architecture
  OUTPUT_VARIABLE tarvick_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT tarvick_deb_arch)
  set(tarvick_deb_arch amd64)
endif()
set(TARVICK_DEB_MAINTAINER "Tarvick developers <tarvick@users.noreply.github.com>"
  CACHE STRING "The Maintainer of the Debian package")
set(TARVICK_DEB_FILE tarvick_${PROJECT_VERSION}_${tarvick_deb_arch}.deb)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarvick developers")
set(CPACK_PACKAGE_CONTACT ${TARVICK_DEB_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "insect that flies about your desktop until you squash it")
set(CPACK_PACKAGE_DESCRIPTION
"Tarvick is a small desktop amusement. It opens no window: a tiny insect is
painted straight onto the screen, over your windows, and flies about in loops
and S-bends, flapping its wings and buzzing. Now and then it settles and
falls silent; move the pointer near it and it takes off again. Touch it with
the pointer and it is squashed: a squish, a red splat, and the program ends.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_FILE_NAME ${TARVICK_DEB_FILE})
set(CPACK_DEBIAN_PACKAGE_NAME tarvick)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${tarvick_deb_arch})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TARVICK_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# No maintainer scripts: the icon cache, the desktop database and the man
# index are brought up to date by the triggers of the packages that own them.
include(CPack)

add_custom_target(tarvick_deb
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  BYPRODUCTS ${CMAKE_BINARY_DIR}/${TARVICK_DEB_FILE}
  COMMENT "Packing ${TARVICK_DEB_FILE}"
  VERBATIM)
foreach(part tarvick tarvick_wavefiles tarvick_icons tarvick_manual tarvick_changelog)
  if(TARGET ${part})
    add_dependencies(tarvick_deb ${part})
  endif()
endforeach()
