# cmake -DPROGRAM=<test program> -DFILTER=<gtest filter> -DFOLDER=<scratch folder> -P LeavesNothingBehind.cmake
#
# Runs the tests of FILTER with TMPDIR at an empty folder of their own and
# fails when anything is left in it afterwards. XDG_RUNTIME_DIR is unset, as
# on a machine without a login session: Qt then makes a runtime folder of
# its own in TMPDIR, which the window tests must not leave behind.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=XDG_RUNTIME_DIR TMPDIR=${FOLDER} ${PROGRAM} --gtest_filter=${FILTER}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB left LIST_DIRECTORIES true RELATIVE ${FOLDER} ${FOLDER}/* ${FOLDER}/.*)
file(REMOVE_RECURSE ${FOLDER})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the tests failed (${result}):\n${output}")
endif()
if(left)
  message(FATAL_ERROR "the tests left behind in TMPDIR: ${left}")
endif()
