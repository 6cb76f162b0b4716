# Runs the stop-check probe's two tests one at a time: the one that lets a
# Stop run out without declaring it must fail with the check's message, the
# one that declares it must pass.
#   cmake -DPROBE=<stopcheck_probe> [-DRUNNER=<program running it>] -P stopcheck_check.cmake
execute_process(COMMAND ${RUNNER} ${PROBE} --gtest_filter=StopCheckProbe.StopRunsOutUndeclared
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "undeclared:\n${out}${err}")
if(result EQUAL 0)
  message(FATAL_ERROR "a test whose Stop ran out undeclared passed")
endif()
if(NOT "${out}${err}" MATCHES "Stop ran out of time: the thread's end was not signalled")
  message(FATAL_ERROR "a test whose Stop ran out undeclared failed without the check's message (${result})")
endif()
if(NOT "${out}" MATCHES "1 FAILED TEST")
  message(FATAL_ERROR "the probe did not run the test that lets a Stop run out undeclared (${result})")
endif()
execute_process(COMMAND ${RUNNER} ${PROBE} --gtest_filter=StopCheckProbe.StopRunsOutDeclared
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "declared:\n${out}${err}")
if(NOT result EQUAL 0 OR NOT "${out}" MATCHES "1 test from 1 test suite ran.*PASSED.*1 test")
  message(FATAL_ERROR "a test that declared the Stop that ran out failed (${result})")
endif()
