# All dependencies are Debian 12 packages (scripts/debian-packages.txt).
# Boost.JSON and RE2 are linked from their static archives: resolving their
# symbols (and the C++ runtime's, see src/CMakeLists.txt) at every start took
# longer than everything the agent does before its first answer. The
# network-facing libraries (OpenSSL, nghttp2) stay shared so that the
# system's security updates reach them.
find_package(Threads REQUIRED)
set(Boost_USE_STATIC_LIBS ON)
find_package(Boost 1.81 REQUIRED COMPONENTS json)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
find_library(KAVROLAB_RE2_ARCHIVE NAMES libre2.a REQUIRED)
set_property(TARGET PkgConfig::RE2 PROPERTY INTERFACE_LINK_LIBRARIES ${KAVROLAB_RE2_ARCHIVE}
                                                                    Threads::Threads)
if(KAVROLAB_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
