# The status document, the tray summary and the home page (included from
# CMakeLists.txt of this folder).
target_sources(kavrolab_api PRIVATE home_page.cpp query.cpp status.cpp)
target_link_libraries(kavrolab_api PUBLIC kavrolab_ops PRIVATE kavrolab_certs kavrolab_libraries kavrolab_toolchain)
