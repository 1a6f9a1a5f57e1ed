# The include layering check: every #include "<subsystem>/..." in a subsystem's
# sources must name the subsystem itself or one it declares in layering.txt.
#   cmake -DSOURCE_ROOT=<src dir> -DLAYERING=<layering.txt> -P CheckLayering.cmake

cmake_minimum_required(VERSION 3.25)

# Findings and the reason for a failure go out unwrapped, one per line
# ("<file>:<line>: ..." lets an editor jump to it); FATAL_ERROR, which
# rewraps its text, only makes the exit status non-zero.
function(layering_fail)
  string(JOIN "" text ${ARGV})
  message(NOTICE "layering: ${text}")
  message(FATAL_ERROR "layering check failed")
endfunction()

if(NOT DEFINED SOURCE_ROOT OR NOT DEFINED LAYERING)
  layering_fail("run as cmake -DSOURCE_ROOT=<dir> -DLAYERING=<file> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
if(NOT IS_DIRECTORY "${SOURCE_ROOT}")
  layering_fail("${SOURCE_ROOT} is not a folder")
endif()
# A missing or empty layering file means no subsystem was declared with
# kavrolab_subsystem(): that is a broken build, not a clean one.
if(NOT EXISTS "${LAYERING}")
  layering_fail("${LAYERING} does not exist (the top-level CMakeLists.txt writes it "
                "with kavrolab_write_layering())")
endif()

file(STRINGS "${LAYERING}" layering_lines)
set(subsystems "")
foreach(line IN LISTS layering_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" words "${line}")
  list(POP_FRONT words name)
  list(APPEND subsystems ${name})
  set(uses_of_${name} ${words})
endforeach()
if(NOT subsystems)
  layering_fail("${LAYERING} lists no subsystem (declare each folder under src/ "
                "with kavrolab_subsystem())")
endif()

# Only lines that start with the directive count, so an include in a comment
# or a string does not.
set(include_regex "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/([^\"]*)\"")

set(findings 0)
foreach(name IN LISTS subsystems)
  if(NOT IS_DIRECTORY "${SOURCE_ROOT}/${name}")
    layering_fail("${LAYERING} lists ${name}, but ${SOURCE_ROOT}/${name} is not a folder")
  endif()
  file(GLOB_RECURSE sources LIST_DIRECTORIES false
       "${SOURCE_ROOT}/${name}/*.hpp" "${SOURCE_ROOT}/${name}/*.cpp")
  list(SORT sources)
  set(allowed ${name} ${uses_of_${name}})
  foreach(source IN LISTS sources)
    # Most files include nothing they should not: look at their include
    # lines alone first, and count lines only in a file with a finding.
    file(STRINGS "${source}" includes REGEX "${include_regex}")
    set(suspect FALSE)
    foreach(include IN LISTS includes)
      string(REGEX MATCH "${include_regex}" unused "${include}")
      if(CMAKE_MATCH_1 IN_LIST subsystems AND NOT CMAKE_MATCH_1 IN_LIST allowed)
        set(suspect TRUE)
      endif()
    endforeach()
    if(NOT suspect)
      continue()
    endif()

    # file(STRINGS) skips empty lines, so read the whole file to number them.
    # The characters a CMake list gives meaning to (\ ; [ ]) are blanked
    # first so that each source line becomes exactly one list element.
    file(READ "${source}" text)
    string(REGEX REPLACE "[][\\;]" "_" text "${text}")
    string(REPLACE "\n" ";" text "${text}")
    file(RELATIVE_PATH shown "${SOURCE_ROOT}" "${source}")
    set(number 0)
    foreach(line IN LISTS text)
      math(EXPR number "${number} + 1")
      if(line MATCHES "${include_regex}" AND CMAKE_MATCH_1 IN_LIST subsystems
         AND NOT CMAKE_MATCH_1 IN_LIST allowed)
        message(NOTICE "${shown}:${number}: ${name} includes ${CMAKE_MATCH_1}/${CMAKE_MATCH_2} "
                       "but does not declare ${CMAKE_MATCH_1}")
        math(EXPR findings "${findings} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(findings GREATER 0)
  layering_fail("${findings} include(s) of subsystems not declared as uses: add the use to "
                "kavrolab_subsystem() in src/<name>/CMakeLists.txt or move the code")
endif()
list(LENGTH subsystems count)
message(STATUS "layering: ${count} subsystems, every include declared")
