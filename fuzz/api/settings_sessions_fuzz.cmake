kavrolab_add_fuzzer(verify SOURCES verify_fuzz.cpp LIBS kavrolab_api)
