# CPack pre-build step for the .deb: the staged executable is marked "DEB", so the
# shell knows the system package manager installed it, whatever the build's
# default marker was.
file(GLOB_RECURSE _exes "${CPACK_TEMPORARY_DIRECTORY}/*/bin/corvella-desktop" "${CPACK_TEMPORARY_DIRECTORY}/bin/corvella-desktop")
if(NOT _exes)
  message(FATAL_ERROR "stamp-deb: no staged corvella-desktop under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(_exe IN LISTS _exes)
  execute_process(COMMAND "${CPACK_CORVELLA_PYTHON}" "${CPACK_CORVELLA_PACKAGING_DIR}/bundle_marker.py" "${_exe}" DEB
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "stamp-deb: cannot mark ${_exe}")
  endif()
endforeach()
