kavrolab_add_test(api_router_guard_test
  SOURCES envelope_test.cpp router_test.cpp guard_test.cpp session_handlers_test.cpp
  LIBS kavrolab_api)
# Opens the process log, which can happen once per process: its own executable.
kavrolab_add_test(api_access_log_test SOURCES access_log_test.cpp LIBS kavrolab_api)
