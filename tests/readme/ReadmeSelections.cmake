# Every test selection that the README shows selects some tests: each
# "ctest -R '<regex>'" is run with -N, each "build/bin/<area>_tests" with
# --gtest_list_tests and the "--gtest_filter='<filter>'" that follows it,
# and a selection that finds no test fails the test, as does a README that
# shows none at all.
#   cmake -DREADME=<README.md> -DBUILD=<build folder> -DCTEST=<ctest> -P ReadmeSelections.cmake
# The README is searched as one text: its lines hold brackets, which would
# break a CMake list of lines.
file(READ ${README} text)
set(empty "")
string(REGEX MATCHALL "ctest[^\n#]* -R '[^'\n]*'" ctest_selections "${text}")
string(REGEX MATCHALL "build/bin/[A-Za-z0-9]+_tests( --gtest_filter='[^'\n]*')?" gtest_selections "${text}")
list(LENGTH ctest_selections ctest_count)
list(LENGTH gtest_selections gtest_count)
if(ctest_count EQUAL 0 OR gtest_count EQUAL 0)
  message(FATAL_ERROR "${README} shows no ctest -R or no test program; this check has nothing to check")
endif()
foreach(selection IN LISTS ctest_selections)
  string(REGEX REPLACE ".* -R '([^']*)'$" "\\1" regex "${selection}")
  execute_process(COMMAND ${CTEST} -N -R "${regex}" WORKING_DIRECTORY ${BUILD}
                  OUTPUT_VARIABLE listed RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT listed MATCHES "Total Tests: ([0-9]+)" OR CMAKE_MATCH_1 EQUAL 0)
    list(APPEND empty "ctest -R '${regex}'")
  endif()
endforeach()
foreach(selection IN LISTS gtest_selections)
  string(REGEX REPLACE "^build/bin/([A-Za-z0-9_]+).*" "\\1" program "${selection}")
  set(arguments --gtest_list_tests)
  if(selection MATCHES "--gtest_filter='([^']*)'")
    list(APPEND arguments "--gtest_filter=${CMAKE_MATCH_1}")
  endif()
  execute_process(COMMAND ${BUILD}/bin/${program} ${arguments} OUTPUT_VARIABLE listed RESULT_VARIABLE result)
  # Each test is listed as a line of two blanks and its name.
  if(NOT result EQUAL 0 OR NOT listed MATCHES "\n  [A-Za-z]")
    list(APPEND empty "build/bin/${program} ${arguments}")
  endif()
endforeach()
if(empty)
  list(JOIN empty "\n  " names)
  message(FATAL_ERROR "These selections of ${README} find no test:\n  ${names}")
endif()
math(EXPR count "${ctest_count} + ${gtest_count}")
message(STATUS "All ${count} test selections of ${README} find tests")
