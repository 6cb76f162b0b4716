# Installs the build tree into a fresh prefix and checks the layout a host
# developer gets: the header in include/, each board library in lib/ (DLLs
# in bin/ with their import libraries in lib/) beside the emulator library,
# and each installed library loading from there with all its exports.
#   cmake -DBUILD=<build dir> -DPREFIX=<dir> -DWINDOWS=ON|OFF -DLIBRARIES=<family:name;...>
#         -DCHECKER=<header_exports_test> [-DRUNNER=<program running the checker>] -P header_install_check.cmake
set(failures "")
macro(expect_file path)
  if(NOT EXISTS ${PREFIX}/${path})
    string(APPEND failures "  ${path} is not installed\n")
  endif()
endmacro()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result})")
endif()

expect_file(include/zqxxx_api.h)
file(READ ${BUILD}/include/zqxxx_api.h built)
if(EXISTS ${PREFIX}/include/zqxxx_api.h)
  file(READ ${PREFIX}/include/zqxxx_api.h installed)
  if(NOT installed STREQUAL built)
    string(APPEND failures "  include/zqxxx_api.h is not the header the build wrote\n")
  endif()
endif()

set(checker_args "")
foreach(entry IN LISTS LIBRARIES)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 family)
  list(GET parts 1 name)
  if(WINDOWS)
    expect_file(bin/${name}.dll)
    expect_file(lib/lib${name}.dll.a)
    list(APPEND checker_args ${family}:${PREFIX}/bin/${name}.dll)
  else()
    expect_file(lib/${name}.so)
    list(APPEND checker_args ${family}:${PREFIX}/lib/${name}.so)
    # Everything it needs is found from where it lies (the checker has the
    # build tree's emulator library loaded already).
    execute_process(COMMAND ldd ${PREFIX}/lib/${name}.so OUTPUT_VARIABLE needs ERROR_VARIABLE needs)
    if(needs MATCHES "not found")
      string(APPEND failures "  lib/${name}.so lacks a library:\n${needs}")
    endif()
  endif()
endforeach()
if(WINDOWS)
  expect_file(bin/zqemu.dll)
else()
  expect_file(lib/libzqemu.so)
endif()

if(checker_args AND failures STREQUAL "")
  execute_process(COMMAND ${RUNNER} ${CHECKER} ${checker_args} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    string(APPEND failures "  the installed libraries do not load with every export:\n${out}")
  endif()
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "Installed tree ${PREFIX}:\n${failures}")
endif()
list(LENGTH LIBRARIES count)
message(STATUS "Installed tree ${PREFIX}: header, emulator and ${count} board libraries in place")
