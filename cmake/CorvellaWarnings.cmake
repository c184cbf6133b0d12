# Shared compile flags for the project's own targets.
# The CI presets (dev, windows) turn every warning into an error, so a warning cannot land
# unseen; other builds (a user's compiler, a newer toolchain) only warn.
option(CORVELLA_WARNINGS_AS_ERRORS "Fail the build on any compiler warning in the project's own code" OFF)

function(corvella_module target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # NOTE: GCC 12 warns -Wrestrict inside libstdc++'s own `"text" + std::string&&` when it
    # inlines at -O2 (GCC bug 105329); the warning points into the library, not at our code.
    # Debug builds do not inline, and clang-tidy reads their flags without knowing this one.
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
  endif()
  if(CORVELLA_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
