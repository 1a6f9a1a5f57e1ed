kavrolab_add_test(api_status_test SOURCES status_test.cpp home_page_test.cpp
                  LIBS kavrolab_api kavrolab_certs kavrolab_libraries kavrolab_toolchain)
