# All dependencies are Debian 12 packages (scripts/debian-packages.txt).
# Boost.JSON and RE2 are linked from their static archives: resolving their
# symbols (and the C++ runtime's, see src/CMakeLists.txt) at every start took
# longer than everything the agent does before its first answer. OpenSSL and
# nghttp2 come through kavrolab::tls below.
find_package(Threads REQUIRED)
set(Boost_USE_STATIC_LIBS ON)
find_package(Boost 1.81 REQUIRED COMPONENTS json)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)

# TLS and HTTP/2. The agent executable sets KAVROLAB_STATIC_TLS and gets the
# static archives: mapping and relocating the shared OpenSSL (24,000
# relocations, 150 page faults) took a third of the agent's start. A security
# fix of OpenSSL or nghttp2 therefore reaches the agent with its next build.
# Tests link the shared libraries, since several load libcurl, which brings
# the shared OpenSSL along and must not meet a second copy by symbol name.
# (libcurl, loaded by the agent on first use, keeps its own copy.)
find_library(KAVROLAB_SSL_ARCHIVE NAMES libssl.a REQUIRED)
find_library(KAVROLAB_CRYPTO_ARCHIVE NAMES libcrypto.a REQUIRED)
find_library(KAVROLAB_NGHTTP2_ARCHIVE NAMES libnghttp2.a REQUIRED)
add_library(kavrolab_tls INTERFACE)
add_library(kavrolab::tls ALIAS kavrolab_tls)
set(kavrolab_static_tls "$<BOOL:$<TARGET_PROPERTY:KAVROLAB_STATIC_TLS>>")
target_include_directories(kavrolab_tls INTERFACE ${OPENSSL_INCLUDE_DIR} ${NGHTTP2_INCLUDE_DIRS})
target_link_libraries(
  kavrolab_tls
  INTERFACE
    "$<${kavrolab_static_tls}:${KAVROLAB_SSL_ARCHIVE};${KAVROLAB_CRYPTO_ARCHIVE};${KAVROLAB_NGHTTP2_ARCHIVE};${CMAKE_DL_LIBS}>"
    "$<$<NOT:${kavrolab_static_tls}>:OpenSSL::SSL;OpenSSL::Crypto;PkgConfig::NGHTTP2>"
    Threads::Threads)
find_library(KAVROLAB_RE2_ARCHIVE NAMES libre2.a REQUIRED)
set_property(TARGET PkgConfig::RE2 PROPERTY INTERFACE_LINK_LIBRARIES ${KAVROLAB_RE2_ARCHIVE}
                                                                    Threads::Threads)
if(KAVROLAB_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
