# Tests of the CLI runner, its configuration and the stand-in CLI (included
# from CMakeLists.txt of this folder).
add_executable(toolchain_runner_agent runner_agent.cpp)
target_link_libraries(toolchain_runner_agent PRIVATE kavrolab_toolchain kavrolab_warnings)

kavrolab_add_test(toolchain_runner_test
  SOURCES runner_test.cpp config_test.cpp line_scanner_test.cpp double_test.cpp
  LIBS kavrolab_toolchain)
target_compile_definitions(toolchain_runner_test PRIVATE
  KAVROLAB_CLI_DOUBLE_PATH="$<TARGET_FILE:arduino-cli-double>"
  KAVROLAB_RUNNER_AGENT_PATH="$<TARGET_FILE:toolchain_runner_agent>")
add_dependencies(toolchain_runner_test arduino-cli-double toolchain_runner_agent)
