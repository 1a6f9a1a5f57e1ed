# Platforms and boards, libraries and core installation through the CLI
# (included from CMakeLists.txt of this folder).
target_sources(kavrolab_toolchain PRIVATE
  boards.cpp
  cores.cpp
  index_files.cpp
  json_fields.cpp
  libraries.cpp)
