# The CLI runner, its configuration file and the Manager (included from
# CMakeLists.txt of this folder).
target_sources(kavrolab_toolchain PRIVATE
  cli_patterns.cpp
  config.cpp
  line_scanner.cpp
  manager.cpp
  runner.cpp)
target_link_libraries(kavrolab_toolchain PUBLIC PkgConfig::RE2 Boost::json)
