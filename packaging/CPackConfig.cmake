# Debian package of the shell. Include from the top-level CMakeLists.txt after the corvella-desktop
# target and its install(TARGETS ...) rule:
#   include(packaging/CPackConfig.cmake)
# then build the package with `cmake --build <dir> --target package` (or `cpack -G DEB` in <dir>).
# The package should come from a build configured with -DCORVELLA_BUNDLE_TYPE=DEB so the executable
# knows it was installed by the system package manager.

include_guard(GLOBAL)
include(GNUInstallDirs)

set(_corvella_pkg_dir "${CMAKE_CURRENT_LIST_DIR}")
set(_corvella_icon_dir "${CMAKE_CURRENT_LIST_DIR}/../icons")
set(_corvella_app_id "com.tarnwick.corvella")

# The binary itself is installed by the install(TARGETS corvella-desktop ...) rule next to the target.
install(FILES "${_corvella_pkg_dir}/${_corvella_app_id}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${_corvella_pkg_dir}/${_corvella_app_id}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# Icons go into hicolor under the application id, which the desktop entry's Icon= names.
foreach(_entry IN ITEMS "32x32.png|32x32" "128x128.png|128x128" "128x128@2x.png|256x256" "128x128@2x.png|128x128@2")
  string(REPLACE "|" ";" _entry "${_entry}")
  list(GET _entry 0 _file)
  list(GET _entry 1 _size)
  install(FILES "${_corvella_icon_dir}/${_file}"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps"
          RENAME "${_corvella_app_id}.png")
endforeach()
install(FILES "${_corvella_icon_dir}/logo.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
        RENAME "${_corvella_app_id}.svg")

if(NOT CORVELLA_BUNDLE_TYPE STREQUAL "DEB")
  message(STATUS "Corvella: CORVELLA_BUNDLE_TYPE is '${CORVELLA_BUNDLE_TYPE}'; a .deb should be built with DEB")
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "corvella-desktop")
set(CPACK_PACKAGE_VENDOR "Tarnwick")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Corvella desktop app")
set(CPACK_PACKAGE_DESCRIPTION
    "The Corvella planner of tasks and events in a desktop window, with a tray icon for quick\n"
    "tasks and events, native notifications and signed automatic updates.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://${CORVELLA_APEX_HOST}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarnwick")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Library dependencies (GTK, WebKitGTK, libcurl, libsodium...) are read off the binary by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

include(CPack)
