# Parsers of outside text in the download path: the release checksum list
# and proxy settings (included from CMakeLists.txt of this folder).
kavrolab_add_fuzzer(toolchain_checksum_list SOURCES checksum_list_fuzz.cpp LIBS kavrolab_toolchain)
kavrolab_add_fuzzer(toolchain_proxy_text SOURCES proxy_text_fuzz.cpp LIBS kavrolab_toolchain)
