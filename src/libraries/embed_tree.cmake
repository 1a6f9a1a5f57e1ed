# Packs the official library tree into a C++ source file (cmake -P).
#   -DROOT=<folder holding KavroLab>  -DOUT=<generated .cpp>
# Every file of ROOT/KavroLab except a stray MANIFEST.sha256 is carried,
# hidden ones included, plus a MANIFEST.sha256 generated here from those
# files ("<sha256>  ./<path>", sorted by path), so the manifest always
# matches the tree it describes. Entries are sorted by path; every folder
# comes before what it holds.
cmake_minimum_required(VERSION 3.25)

set(top "KavroLab")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ROOT}/${top}" "${ROOT}/${top}/*")
list(REMOVE_ITEM files "MANIFEST.sha256")
list(SORT files)

set(manifest "")
set(folders "")
foreach(path IN LISTS files)
  file(SHA256 "${ROOT}/${top}/${path}" digest)
  string(APPEND manifest "${digest}  ./${path}\n")
  get_filename_component(parent "${path}" DIRECTORY)
  while(NOT parent STREQUAL "")
    list(APPEND folders "${parent}")
    get_filename_component(parent "${parent}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES folders)

set(manifest_file "${OUT}.manifest")
file(WRITE "${manifest_file}" "${manifest}")

# One row per entry, "<kind>\t<carried path>\t<source file>"; a tab sorts
# before every character of a path, so a folder's row sorts before its
# contents.
set(rows "d\t${top}\t")
foreach(folder IN LISTS folders)
  list(APPEND rows "d\t${top}/${folder}\t")
endforeach()
foreach(path IN LISTS files)
  list(APPEND rows "f\t${top}/${path}\t${ROOT}/${top}/${path}")
endforeach()
list(APPEND rows "f\t${top}/MANIFEST.sha256\t${manifest_file}")

# Sort on the carried path alone.
set(keyed "")
foreach(row IN LISTS rows)
  string(REPLACE "\t" ";" fields "${row}")
  list(GET fields 1 path)
  list(APPEND keyed "${path}\t${row}")
endforeach()
list(SORT keyed)

set(body "")
foreach(item IN LISTS keyed)
  string(REPLACE "\t" ";" fields "${item}")
  list(GET fields 1 kind)
  list(GET fields 2 path)
  if(kind STREQUAL "d")
    string(APPEND body "    {\"${path}\", true, {}},\n")
    continue()
  endif()
  list(GET fields 3 source)
  file(READ "${source}" hex HEX)
  file(SIZE "${source}" size)
  # 32 bytes to a line, each written as "\xNN".
  string(REPEAT "[0-9a-f]" 64 line_pattern)
  string(REGEX REPLACE "(${line_pattern})" "\\1\"\n      \"" lines "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${lines}")
  string(APPEND body "    {\"${path}\", false,\n     std::string_view{\n      \"${escaped}\",\n      ${size}}},\n")
endforeach()

set(text "// Generated from assets/officiallib by embed_tree.cmake; do not edit.
#include \"libraries/embedded_tree.hpp\"

namespace kavrolab::libraries {
namespace {

constexpr EmbeddedEntry kTree[] = {
${body}};

}  // namespace

std::span<const EmbeddedEntry> EmbeddedTree() {
  return kTree;
}

}  // namespace kavrolab::libraries
")

# Rewrite only on change, so an unchanged tree compiles nothing.
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
