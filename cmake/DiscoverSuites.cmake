# ctest entries of a test program, one per suite, so that a program starts
# once per suite instead of once per test (see cmake/TestSuites.cmake).
#
# Run as a script after each link, it lists the program's tests:
#   cmake -D EXE=<program> -D LISTING=<file> -P DiscoverSuites.cmake
# Included by ctest (with EXE, LISTING, PREFIX and SETTINGS set), it adds
# the entries from that listing. SETTINGS defines SUITE_ENV (the tests'
# environment, a list), KILL_SUITES, THREAD_SUITES and ISOLATED_SUITES
# (regular expressions over a suite's own name, without the instantiation
# prefix or type index), THREAD_LIST (a file of "<program> <suite>" lines:
# more suites that start threads) and SUITE_TIMEOUT. Suites that need a
# process of their own per test (ISOLATED) get one entry per test.

if(NOT DEFINED PREFIX)
  execute_process(COMMAND ${EXE} --gtest_list_tests
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 120)
  if(NOT rc EQUAL 0 OR NOT listing MATCHES "\n  ")
    file(REMOVE ${LISTING})
    message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}\n${errors}")
  endif()
  file(WRITE ${LISTING} "${listing}")
  return()
endif()

include(${SETTINGS})

# The listing holds "Suite." lines (a typed suite's followed by a comment)
# and indented test lines (a parameterised test's followed by a comment).
file(STRINGS ${LISTING} lines)
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_${suite} "")
  elseif(line MATCHES "^  ([^ #]+)( +#.*)?$" AND NOT suite STREQUAL "")
    list(APPEND tests_${suite} "${CMAKE_MATCH_1}")
  endif()
endforeach()

get_filename_component(program ${EXE} NAME)
set(listed "")
if(EXISTS "${THREAD_LIST}")
  file(STRINGS "${THREAD_LIST}" entries REGEX "^${program} ")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^[^ ]+ " "" entry "${entry}")
    list(APPEND listed "${entry}")
  endforeach()
endif()

macro(add_entry name filter cost)
  add_test("${PREFIX}${name}" "${EXE}" "--gtest_filter=${filter}")
  set_tests_properties("${PREFIX}${name}" PROPERTIES ENVIRONMENT "${SUITE_ENV}"
    TIMEOUT ${SUITE_TIMEOUT} COST ${cost})
  if(labels)
    set_tests_properties("${PREFIX}${name}" PROPERTIES LABELS "${labels}")
  endif()
  if(own MATCHES "${KILL_SUITES}")
    set_tests_properties("${PREFIX}${name}" PROPERTIES RESOURCE_LOCK varnoth_kill_db)
  endif()
endmacro()

foreach(suite IN LISTS suites)
  # "Prefix/Suite" of an instantiation, "Suite/0" of a typed suite.
  set(own "${suite}")
  string(REGEX REPLACE "/[0-9]+$" "" own "${own}")
  string(REGEX REPLACE "^.*/" "" own "${own}")
  set(labels "")
  # (ctest reads this file under old policies: no IN_LIST.)
  list(FIND listed "${suite}" at)
  if(own MATCHES "${THREAD_SUITES}" OR NOT at EQUAL -1)
    list(APPEND labels tsan)
  endif()
  list(LENGTH tests_${suite} n)
  if(own MATCHES "${ISOLATED_SUITES}")
    list(APPEND labels isolated)
    foreach(test IN LISTS tests_${suite})
      add_entry("${suite}.${test}" "${suite}.${test}" 1)
    endforeach()
  else()
    add_entry("${suite}" "${suite}.*" ${n})
  endif()
endforeach()
