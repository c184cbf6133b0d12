# Shared compile flags for the project's own targets.
function(corvella_module target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
endfunction()
