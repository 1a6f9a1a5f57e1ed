# Generates build_info.hpp with the seven-digit commit id of the source tree.
# The header is refreshed on every build, but only rewritten when the id
# changes, so a new commit does not rebuild more than the one file using it.
set(KAVROLAB_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
add_custom_target(kavrolab_commit_id
  COMMAND ${CMAKE_COMMAND}
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DOUTPUT=${KAVROLAB_GENERATED_DIR}/kavrolab/commit_id.hpp
          -P ${CMAKE_SOURCE_DIR}/cmake/WriteCommitId.cmake
  BYPRODUCTS ${KAVROLAB_GENERATED_DIR}/kavrolab/commit_id.hpp
  COMMENT "Reading the commit id"
  VERBATIM)
