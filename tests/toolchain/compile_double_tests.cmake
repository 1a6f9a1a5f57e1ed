# Tests of the stand-in CLI's "compile" (included from CMakeLists.txt of
# this folder).
kavrolab_add_test(toolchain_compile_double_test
  SOURCES compile_double_test.cpp
  LIBS kavrolab_libraries kavrolab_setup kavrolab_toolchain)
target_compile_definitions(toolchain_compile_double_test PRIVATE
  KAVROLAB_CLI_DOUBLE_PATH="$<TARGET_FILE:arduino-cli-double>")
add_dependencies(toolchain_compile_double_test arduino-cli-double)
