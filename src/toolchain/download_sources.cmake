# Downloads, checksums, archives and the Arduino CLI installation (included
# from CMakeLists.txt of this folder).
target_sources(kavrolab_toolchain PRIVATE
  archive.cpp
  checksum.cpp
  http_client.cpp
  install_cli.cpp
  proxy.cpp)
target_link_libraries(kavrolab_toolchain PUBLIC kavrolab_platform
                                         PRIVATE kavrolab_dynlib kavrolab::tls)
