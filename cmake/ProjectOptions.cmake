# Compiler settings shared by every target of the project.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_library(varnoth_options INTERFACE)
target_compile_options(varnoth_options INTERFACE -Wall -Wextra)
# g++ 12 at -O2 reports -Wrestrict inside std::string's own concatenation
# (a known false positive of that release); it would bury real warnings.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(varnoth_options INTERFACE -Wno-restrict)
endif()
# A build without version information reports 65535.65535, as an executable
# without a version resource does.
if(NOT "${PROJECT_VERSION_MAJOR}" STREQUAL "")
  target_compile_definitions(varnoth_options INTERFACE
    VARNOTH_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    VARNOTH_VERSION_MINOR=${PROJECT_VERSION_MINOR})
endif()

if(VARNOTH_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(varnoth_options INTERFACE ${_san} -O1 -g)
  target_link_options(varnoth_options INTERFACE ${_san})
endif()

if(VARNOTH_TSAN)
  if(VARNOTH_SANITIZE)
    message(FATAL_ERROR "VARNOTH_TSAN and VARNOTH_SANITIZE cannot be combined")
  endif()
  target_compile_options(varnoth_options INTERFACE -fsanitize=thread -O1 -g)
  target_link_options(varnoth_options INTERFACE -fsanitize=thread)
endif()

if(VARNOTH_FUZZ)
  target_compile_options(varnoth_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -g)
  target_link_options(varnoth_options INTERFACE -fsanitize=address,undefined)
endif()

# varnoth_library(<name> DEPS <libs...>): a static library from every source
# file of the calling folder, public headers included as "<folder>/<Unit>.h".
function(varnoth_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC varnoth_options ${ARG_DEPS})
endfunction()
