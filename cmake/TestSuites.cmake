# varnoth_suite_tests(<program> PREFIX <prefix>): ctest entries for a test
# program, one per suite (see DiscoverSuites.cmake). The program lists its
# tests after each link; ctest makes the entries from that listing and the
# settings below each time it starts, so a changed setting needs no rebuild.

set(_suite_settings ${CMAKE_BINARY_DIR}/tests/suite-settings.cmake)

# varnoth_suite_settings(ENV <entries...> KILL <re> THREADS <re> THREAD_LIST <file>
#                        ISOLATED <re> TIMEOUT <s>)
function(varnoth_suite_settings)
  cmake_parse_arguments(ARG "" "KILL;THREADS;THREAD_LIST;ISOLATED;TIMEOUT" "ENV" ${ARGN})
  file(WRITE ${_suite_settings}
    "set(SUITE_ENV [==[${ARG_ENV}]==])\n"
    "set(KILL_SUITES [==[${ARG_KILL}]==])\n"
    "set(THREAD_SUITES [==[${ARG_THREADS}]==])\n"
    "set(THREAD_LIST [==[${ARG_THREAD_LIST}]==])\n"
    "set(ISOLATED_SUITES [==[${ARG_ISOLATED}]==])\n"
    "set(SUITE_TIMEOUT ${ARG_TIMEOUT})\n")
endfunction()

function(varnoth_suite_tests program)
  cmake_parse_arguments(ARG "" "PREFIX" "" ${ARGN})
  set(_listing ${CMAKE_CURRENT_BINARY_DIR}/${program}_tests.txt)
  set(_include ${CMAKE_CURRENT_BINARY_DIR}/${program}_include.cmake)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${program}> -D LISTING=${_listing}
      -P ${PROJECT_SOURCE_DIR}/cmake/DiscoverSuites.cmake
    VERBATIM)
  string(CONCAT _content
    "if(EXISTS [==[${_listing}]==])\n"
    "  set(EXE [==[$<TARGET_FILE:${program}>]==])\n"
    "  set(LISTING [==[${_listing}]==])\n"
    "  set(PREFIX [==[${ARG_PREFIX}]==])\n"
    "  set(SETTINGS [==[${_suite_settings}]==])\n"
    "  include([==[${PROJECT_SOURCE_DIR}/cmake/DiscoverSuites.cmake]==])\n"
    "else()\n"
    "  add_test([==[${program}_NOT_BUILT]==] [==[${program}_NOT_BUILT]==])\n"
    "endif()\n")
  file(GENERATE OUTPUT ${_include} CONTENT "${_content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()
