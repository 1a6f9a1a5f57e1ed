# Readers of the Arduino CLI's answers about boards, platforms, libraries
# and cached indexes, and the class of a failed core install (included from
# CMakeLists.txt of this folder).
kavrolab_add_fuzzer(toolchain_cli_json SOURCES cli_json_fuzz.cpp LIBS kavrolab_toolchain)
kavrolab_add_fuzzer(toolchain_index_tools SOURCES index_tools_fuzz.cpp LIBS kavrolab_toolchain)
