# kavrolab_subsystem() makes the library of one folder under src/ and records
# which other subsystems it may include; kavrolab_write_layering() writes that
# record to layering.txt for the include check (cmake/CheckLayering.cmake).

# kavrolab_subsystem(<name>
#   SOURCES <files...>                  relative to src/<name>/
#   USES <subsystems...>                linked PUBLIC; their headers may be included
#   PRIVATE_USES <subsystems...>        linked PRIVATE; their headers may be included
#   LIBS <targets...>                   other libraries, PUBLIC
#   PRIVATE_LIBS <targets...>)          other libraries, PRIVATE
# Makes the static library kavrolab_<name>. A use may name a subsystem declared
# later: it is linked by target name, which CMake resolves at generate time.
function(kavrolab_subsystem name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;USES;PRIVATE_USES;LIBS;PRIVATE_LIBS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kavrolab_subsystem(${name}): unexpected arguments: "
                        "${ARG_UNPARSED_ARGUMENTS}")
  endif()
  # The layering check finds a subsystem's sources by its name, so the name
  # has to be the folder it lives in.
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  if(NOT folder STREQUAL name)
    message(FATAL_ERROR "kavrolab_subsystem(${name}) is called from ${CMAKE_CURRENT_SOURCE_DIR}: "
                        "a subsystem is named after its folder under src/")
  endif()
  get_property(declared GLOBAL PROPERTY KAVROLAB_SUBSYSTEMS)
  if(name IN_LIST declared)
    message(FATAL_ERROR "kavrolab_subsystem(${name}) is declared twice")
  endif()

  set(uses ${ARG_USES} ${ARG_PRIVATE_USES})
  list(REMOVE_DUPLICATES uses)
  if(name IN_LIST uses)
    message(FATAL_ERROR "kavrolab_subsystem(${name}) names itself as a use")
  endif()

  add_library(kavrolab_${name} STATIC ${ARG_SOURCES})
  target_include_directories(kavrolab_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  list(TRANSFORM ARG_USES PREPEND kavrolab_)
  list(TRANSFORM ARG_PRIVATE_USES PREPEND kavrolab_)
  target_link_libraries(kavrolab_${name}
    PUBLIC ${ARG_USES} ${ARG_LIBS}
    PRIVATE ${ARG_PRIVATE_USES} ${ARG_PRIVATE_LIBS} kavrolab_warnings)

  list(SORT uses)
  set_property(GLOBAL APPEND PROPERTY KAVROLAB_SUBSYSTEMS ${name})
  set_property(GLOBAL PROPERTY KAVROLAB_SUBSYSTEM_USES_${name} ${uses})
endfunction()

# Call once every subsystem is declared (after add_subdirectory(src)). Writes
# ${CMAKE_BINARY_DIR}/layering.txt, one line per subsystem: "<name> <use>...".
# A use that names no declared subsystem stops the configure here, where the
# typo is obvious, instead of at link time as a missing -lkavrolab_<typo>.
function(kavrolab_write_layering)
  get_property(subsystems GLOBAL PROPERTY KAVROLAB_SUBSYSTEMS)
  list(SORT subsystems)
  set(content "")
  foreach(name IN LISTS subsystems)
    get_property(uses GLOBAL PROPERTY KAVROLAB_SUBSYSTEM_USES_${name})
    foreach(use IN LISTS uses)
      if(NOT use IN_LIST subsystems)
        message(FATAL_ERROR "kavrolab_subsystem(${name}) uses ${use}, "
                            "which no kavrolab_subsystem() declares")
      endif()
    endforeach()
    list(JOIN uses " " line)
    string(STRIP "${name} ${line}" line)
    string(APPEND content "${line}\n")
  endforeach()
  # file(CONFIGURE) leaves the file alone when nothing changed.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/layering.txt CONTENT "${content}" @ONLY)
endfunction()
