# Runs the conformance program over one board library, copied first into a
# directory of its own so that the settings the program saves beside the
# library stay there.
#   cmake -DPROGRAM=<zqconform> -DLIBRARY=<library> -DDIR=<work directory>
#         [-DARGS=<program options>] [-DRUNNER=<program running it>] -P conformance_check.cmake
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
get_filename_component(name ${LIBRARY} NAME)
file(COPY_FILE ${LIBRARY} ${DIR}/${name})
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND ${RUNNER} ${PROGRAM} ${args} ${DIR}/${name} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${name} does not conform (${result})")
endif()
file(REMOVE_RECURSE ${DIR})
