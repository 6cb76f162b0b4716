# Runs the sample host with its default library (or LIBRARY, loaded by name)
# on the library's default board and checks what it reports and the PGM file
# it writes: the frame count and rate, and an image of the board's size that
# is not blank.
#   cmake -DSAMPLE=<samplehost> -DOUTPUT=<file.pgm> -DFRAMES=<n> [-DLIBRARY=<file name>]
#         [-DPORTIONS=1 (frames come in portions)] [-DQUIET=<seconds the host waits for a callback>]
#         [-DRUNNER=<program running it>] -P header_sample_check.cmake
file(REMOVE ${OUTPUT})
set(library_args "")
if(LIBRARY)
  set(library_args -l ${LIBRARY})
endif()
if(QUIET)
  list(APPEND library_args -q ${QUIET})
endif()
execute_process(COMMAND ${RUNNER} ${SAMPLE} ${library_args} -n ${FRAMES} -o ${OUTPUT}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "sample host:\n${out}${err}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the sample host failed (${result})")
endif()
if(NOT out MATCHES "${FRAMES} frames, [0-9.]+ frames/s; last frame: minimum [0-9]+, maximum [0-9]+")
  message(FATAL_ERROR "the sample host reports no frame rate, minimum and maximum for ${FRAMES} frames")
endif()
# A board whose frames come in portions stamps the first portion: the host
# names what it measured from there, not a callback latency.
if(PORTIONS)
  if(NOT out MATCHES "first portion to callback: minimum " OR out MATCHES "callback latency:")
    message(FATAL_ERROR "the sample host does not say it measured from the first portion")
  endif()
elseif(NOT out MATCHES "callback latency: minimum " OR out MATCHES "first portion to callback")
  message(FATAL_ERROR "the sample host measured no callback latency")
endif()

# P5 header: magic, width, height, largest value, one whitespace byte.
file(READ ${OUTPUT} head LIMIT 64)
if(NOT head MATCHES "^P5\n([0-9]+) ([0-9]+)\n([0-9]+)\n")
  message(FATAL_ERROR "${OUTPUT} has no PGM header")
endif()
set(width ${CMAKE_MATCH_1})
set(height ${CMAKE_MATCH_2})
set(maxval ${CMAKE_MATCH_3})
string(LENGTH "${CMAKE_MATCH_0}" header_bytes)
if(maxval GREATER 255)
  math(EXPR data_bytes "${width} * ${height} * 2")
else()
  math(EXPR data_bytes "${width} * ${height}")
endif()
file(SIZE ${OUTPUT} size)
math(EXPR expected "${header_bytes} + ${data_bytes}")
if(NOT size EQUAL expected OR data_bytes EQUAL 0)
  message(FATAL_ERROR "${OUTPUT}: ${size} bytes where a ${width} x ${height} image up to ${maxval} takes ${expected}")
endif()
if(NOT out MATCHES "${width} x ${height}")
  message(FATAL_ERROR "${OUTPUT} is ${width} x ${height}, not the size the board reported")
endif()
# Not blank: a run across the middle of the image holds more than one value.
math(EXPR middle "${header_bytes} + ${data_bytes} / 2")
file(READ ${OUTPUT} run OFFSET ${middle} LIMIT 4096 HEX)
string(SUBSTRING "${run}" 0 2 first)
string(REGEX REPLACE "(${first})+" "" rest "${run}")
if(rest STREQUAL "")
  message(FATAL_ERROR "${OUTPUT}: the middle of the image holds one value only")
endif()
