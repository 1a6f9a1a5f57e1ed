# Installed platforms on disk (included from CMakeLists.txt of this folder).
target_sources(kavrolab_toolchain PRIVATE platforms.cpp)
