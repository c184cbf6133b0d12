# Debian package of the shell, included from the top-level CMakeLists.txt after the
# corvella-desktop target and its install(TARGETS ...) rule. Build it from any build
# tree with `cpack -G DEB` there (scripts/package-deb.sh does it from the release
# build). The staged executable is marked "DEB" before packing, so the shell knows
# the system package manager owns its updates.

include_guard(GLOBAL)
include(GNUInstallDirs)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_corvella_pkg_dir "${CMAKE_CURRENT_LIST_DIR}")
set(_corvella_icon_dir "${CMAKE_CURRENT_LIST_DIR}/../icons")
set(_corvella_app_id "com.tarnwick.corvella")

# The metainfo names the release and its screenshot (made by the packaging test
# from the loader page; packaging/screenshots/loader.png).
# string(TIMESTAMP) follows SOURCE_DATE_EPOCH when it is set (reproducible builds).
string(TIMESTAMP _corvella_today "%Y-%m-%d" UTC)
set(CORVELLA_RELEASE_DATE "${_corvella_today}" CACHE STRING "Release date in the AppStream metainfo (YYYY-MM-DD)")
set(CORVELLA_SCREENSHOT_WIDTH 1360)
set(CORVELLA_SCREENSHOT_HEIGHT 900)
configure_file("${_corvella_pkg_dir}/linux/${_corvella_app_id}.metainfo.xml.in"
               "${PROJECT_BINARY_DIR}/packaging/${_corvella_app_id}.metainfo.xml" @ONLY)

# The binary itself is installed by the install(TARGETS corvella-desktop ...) rule next to the target.
install(FILES "${_corvella_pkg_dir}/linux/${_corvella_app_id}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${PROJECT_BINARY_DIR}/packaging/${_corvella_app_id}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
# Debian policy: a copyright file and a compressed changelog in the package's doc folder.
string(TIMESTAMP _corvella_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${PROJECT_BINARY_DIR}/packaging/changelog"
     "corvella-desktop (${PROJECT_VERSION}) stable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}.\n\n"
     " -- Tarnwick <desktop@${CORVELLA_APEX_HOST}>  ${_corvella_changelog_date}\n")
execute_process(COMMAND gzip -9nf "${PROJECT_BINARY_DIR}/packaging/changelog" RESULT_VARIABLE _gz)
if(NOT _gz EQUAL 0)
  message(FATAL_ERROR "cannot compress the package changelog")
endif()
install(FILES "${_corvella_pkg_dir}/linux/copyright" "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/corvella-desktop")

# Icons go into hicolor under the application id, which the desktop entry's Icon= names:
# every size the artwork comes in, the 2x image also as the scaled 128 size.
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

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "corvella-desktop")
set(CPACK_PACKAGE_VENDOR "Tarnwick")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Corvella desktop app")
set(CPACK_PACKAGE_DESCRIPTION
    "The Corvella planner of tasks and events in a desktop window of its own,\n"
    "with a tray icon for quick tasks and events, native notifications and\n"
    "signed automatic updates.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://${CORVELLA_APEX_HOST}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
# Only the shell's own install rules go into the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")

set(CPACK_PRE_BUILD_SCRIPTS "${_corvella_pkg_dir}/linux/stamp-deb.cmake")
# CPack hands its scripts the CPACK_* variables only.
set(CPACK_CORVELLA_PYTHON "${Python3_EXECUTABLE}")
set(CPACK_CORVELLA_PACKAGING_DIR "${_corvella_pkg_dir}")

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarnwick <desktop@${CORVELLA_APEX_HOST}>")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Library dependencies (GTK, WebKitGTK, libcurl, libsodium...) are read off the binary by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded at run time (only the updater uses it), so the binary does not name it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4")
# Text fields are spell-checked in the user's languages; English is the one most users have.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hunspell-en-us")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

include(CPack)
