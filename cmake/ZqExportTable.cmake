# Reading the export catalogue (api/export_table.inc), shared by the build
# (export lists, cmake/ZqLibrary.cmake) and the host header script
# (cmake/ZqHostHeader.cmake, run with cmake -P).

# The catalogue's lines, empty ones kept, as a list. Semicolons and brackets
# would split or group CMake list items, so each line carries them as
# placeholders; zq_restore_line gives the text back.
function(zq_catalogue_lines table out)
  file(READ ${table} text)
  string(REPLACE ";" "@ZQ_SEMICOLON@" text "${text}")
  string(REPLACE "[" "@ZQ_OPEN_BRACKET@" text "${text}")
  string(REPLACE "]" "@ZQ_CLOSE_BRACKET@" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(zq_restore_line line out)
  string(REPLACE "@ZQ_SEMICOLON@" ";" line "${line}")
  string(REPLACE "@ZQ_OPEN_BRACKET@" "[" line "${line}")
  string(REPLACE "@ZQ_CLOSE_BRACKET@" "]" line "${line}")
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# Splits one export line into <prefix>_FAMILY (ALL or CAM), <prefix>_ORDINAL,
# <prefix>_RESULT (the result encoding), <prefix>_NAME and <prefix>_PARAMS
# (the text inside the parentheses). A line that is no export sets
# <prefix>_NAME to "".
function(zq_parse_export line prefix)
  set(${prefix}_NAME "" PARENT_SCOPE)
  if(NOT line MATCHES "^ZQ_(FREE|DEV|DEVF)\\(")
    return()
  endif()
  if(NOT line MATCHES "^ZQ_[A-Z]+\\((ALL|CAM), *([0-9]+), *([A-Z0-9]+), *([A-Za-z0-9_]+), *\\(([^)]*)\\)")
    message(FATAL_ERROR "Unreadable export line: ${line}")
  endif()
  set(${prefix}_FAMILY ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${prefix}_ORDINAL ${CMAKE_MATCH_2} PARENT_SCOPE)
  set(${prefix}_RESULT ${CMAKE_MATCH_3} PARENT_SCOPE)
  set(${prefix}_NAME ${CMAKE_MATCH_4} PARENT_SCOPE)
  string(STRIP "${CMAKE_MATCH_5}" params)
  set(${prefix}_PARAMS "${params}" PARENT_SCOPE)
endfunction()

# The video-processor libraries number each export 34 below the camera ones.
set(ZQ_CAMERA_ONLY_COUNT 34)
