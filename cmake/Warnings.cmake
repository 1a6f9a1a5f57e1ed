# Warnings every target of ours gets; third-party headers come in as SYSTEM.
add_library(kavrolab_warnings INTERFACE)
target_compile_options(kavrolab_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
