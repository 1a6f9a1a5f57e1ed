# Envelope, route table, guard, worker pool, the API object and its session
# and quit handlers.
target_sources(kavrolab_api PRIVATE
  api.cpp
  envelope.cpp
  guard.cpp
  routes.cpp
  session_handlers.cpp
  worker_pool.cpp)
