# Settings, persisted state, sessions and the local control token.
target_sources(kavrolab_api PRIVATE settings.cpp sessions.cpp private_file.cpp)
