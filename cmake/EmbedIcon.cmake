# corvella_embed_icon(<out_cpp> <ico_path>)
#
# Adds a build step that decodes the first image of <ico_path> (which must be 32x32) into a C++ source
# defining
#   extern const unsigned char corvella_default_icon_rgba[4096];   // RGBA, rows top to bottom
# Add <out_cpp> to a target's sources; it is regenerated when the icon or the decoder changes.
# Relative paths: <out_cpp> is taken under CMAKE_CURRENT_BINARY_DIR, <ico_path> under CMAKE_CURRENT_SOURCE_DIR.

include_guard(GLOBAL)

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_corvella_ico2rgba "${CMAKE_CURRENT_LIST_DIR}/ico2rgba.py" CACHE INTERNAL "icon decoder script")

function(corvella_embed_icon out_cpp ico_path)
  cmake_path(ABSOLUTE_PATH out_cpp BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE)
  cmake_path(ABSOLUTE_PATH ico_path BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
  cmake_path(GET out_cpp PARENT_PATH out_dir)
  file(MAKE_DIRECTORY "${out_dir}")
  add_custom_command(
    OUTPUT "${out_cpp}"
    COMMAND "${Python3_EXECUTABLE}" "${_corvella_ico2rgba}" "${ico_path}" "${out_cpp}"
    DEPENDS "${ico_path}" "${_corvella_ico2rgba}"
    COMMENT "Decoding the default window icon from ${ico_path}"
    VERBATIM)
  set_source_files_properties("${out_cpp}" PROPERTIES GENERATED TRUE)
endfunction()
