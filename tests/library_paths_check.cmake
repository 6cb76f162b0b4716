# Copies the board libraries into folders whose paths differ in length, one
# after the other, and loads, checks and unloads them there with the header's
# checker. The run time's records of a loaded library (its name, its
# dependencies, per-thread blocks) move with the length of its path: a fault
# that shows at only some lengths shows here on every run.
#   cmake -DCHECKER=<header_exports_test> -DWORK=<dir> -DLIBRARIES=<family:path;...>
#         -DFIRST=<n> -DLAST=<n> [-DRUNNER=<program running the checker>] -P library_paths_check.cmake
# Folder n is <WORK>/ followed by n letters, for n = FIRST..LAST.
set(failures "")
set(runs 0)
foreach(n RANGE ${FIRST} ${LAST})
  string(REPEAT "p" ${n} name)
  set(dir ${WORK}/${name})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  set(args "")
  foreach(entry IN LISTS LIBRARIES)
    string(FIND "${entry}" ":" colon)
    string(SUBSTRING "${entry}" 0 ${colon} family)
    math(EXPR from "${colon} + 1")
    string(SUBSTRING "${entry}" ${from} -1 path)
    get_filename_component(file ${path} NAME)
    file(COPY ${path} DESTINATION ${dir})
    list(APPEND args ${family}:${dir}/${file})
  endforeach()
  execute_process(COMMAND ${RUNNER} ${CHECKER} ${args} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    string(LENGTH "${dir}" length)
    string(APPEND failures "  from ${dir} (${length} characters): ${result}\n${out}\n")
  endif()
  file(REMOVE_RECURSE ${dir})
  math(EXPR runs "${runs} + 1")
endforeach()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "The libraries do not load, work and unload from every folder:\n${failures}")
endif()
list(LENGTH LIBRARIES count)
message(STATUS "${count} libraries loaded, checked and unloaded from ${runs} folders of different path lengths")
