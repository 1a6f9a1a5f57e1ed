# Downloads, checksums, archives and the Arduino CLI installation (included
# from CMakeLists.txt of this folder).
kavrolab_add_test(toolchain_download_test
  SOURCES download_test.cpp install_cli_test.cpp
  LIBS kavrolab_toolchain kavrolab_settings PkgConfig::LIBARCHIVE)
target_compile_definitions(toolchain_download_test PRIVATE
  KAVROLAB_CLI_DOUBLE_PATH="$<TARGET_FILE:arduino-cli-double>")
add_dependencies(toolchain_download_test arduino-cli-double)
