# Tests of platforms and boards, libraries and core installation through the
# stand-in CLI (included from CMakeLists.txt of this folder).
kavrolab_add_test(toolchain_cores_test
  SOURCES boards_test.cpp libraries_test.cpp cores_test.cpp
  LIBS kavrolab_toolchain)
target_compile_definitions(toolchain_cores_test PRIVATE
  KAVROLAB_CLI_DOUBLE_PATH="$<TARGET_FILE:arduino-cli-double>")
add_dependencies(toolchain_cores_test arduino-cli-double)
