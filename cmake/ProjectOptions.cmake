# Compiler settings shared by every target of the project.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# The test programs link every layer: mold links them in a fraction of the
# default linker's time (and the project's scripts install it).
find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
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

# The sanitizer builds keep line tables and function names only: the
# reports' stack traces need no more, and full debug information made most of
# their build and link time and programs of hundreds of megabytes.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(_lines -gline-tables-only)
  # A class that hides its base's overloads on purpose (the option list takes
  # options, not strings) is not a fault; g++ does not warn on it either.
  target_compile_options(varnoth_options INTERFACE -Wno-overloaded-virtual)
else()
  set(_lines -g1)
endif()

# The sanitizer builds optimise a little (-O1), but not the tests' own code
# (varnoth_test_code below).
set(_optimise $<IF:$<BOOL:$<TARGET_PROPERTY:VARNOTH_TEST_CODE>>,-O0,-O1>)

if(VARNOTH_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(varnoth_options INTERFACE ${_san} ${_optimise} ${_lines})
  target_link_options(varnoth_options INTERFACE ${_san})
endif()

if(VARNOTH_TSAN)
  if(VARNOTH_SANITIZE)
    message(FATAL_ERROR "VARNOTH_TSAN and VARNOTH_SANITIZE cannot be combined")
  endif()
  target_compile_options(varnoth_options INTERFACE -fsanitize=thread ${_optimise} ${_lines})
  target_link_options(varnoth_options INTERFACE -fsanitize=thread)
endif()

if(VARNOTH_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VARNOTH_FUZZ needs clang (libFuzzer)")
  endif()
  if(VARNOTH_SANITIZE)
    # Beside the tests in the sanitizer build (the fuzz smoke): the libraries
    # get light coverage counters only, which the tests barely feel.
    target_compile_options(varnoth_options INTERFACE -fsanitize-coverage=inline-8bit-counters,pc-table)
  else()
    # An undefined behaviour stops the run like a crash, so the fuzzer keeps the input.
    target_compile_options(varnoth_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
      -fno-sanitize-recover=undefined ${_lines})
    target_link_options(varnoth_options INTERFACE -fsanitize=address,undefined)
  endif()
endif()

# varnoth_test_code(<target>): the tests' own code (and the benchmarks' in a
# sanitizer build, which only compiles them) is compiled without optimising:
# it runs little, and the sanitizer builds spent over a third of their time
# optimising it. The libraries under test keep their level.
function(varnoth_test_code target)
  set_target_properties(${target} PROPERTIES VARNOTH_TEST_CODE ON)
endfunction()

# varnoth_library(<name> DEPS <libs...>): a static library from every source
# file of the calling folder, public headers included as "<folder>/<Unit>.h".
function(varnoth_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC varnoth_options ${ARG_DEPS})
endfunction()
