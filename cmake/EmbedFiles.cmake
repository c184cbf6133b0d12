# corvella_embed(<symbol> <input> <output.cpp>): the input's bytes compiled in as
# `extern const unsigned char <symbol>[]` plus <symbol>_size, regenerated when it changes.
function(corvella_embed symbol input output)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS "${input}" ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake VERBATIM)
endfunction()
