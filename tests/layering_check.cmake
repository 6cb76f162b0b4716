# The board families sit below their panels: no source of the camera layer
# includes a panel header, so a camera library builds without its panel and
# the panels reach the boards only through camera/panelport.h.
#   cmake -DSOURCE=<source tree> -P layering_check.cmake
file(GLOB_RECURSE sources ${SOURCE}/camera/*.h ${SOURCE}/camera/*.cpp)
set(offenders "")
foreach(src IN LISTS sources)
  file(STRINGS ${src} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]panel/")
  if(includes)
    file(RELATIVE_PATH name ${SOURCE} ${src})
    list(APPEND offenders "${name}: ${includes}")
  endif()
endforeach()
list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "no camera sources under ${SOURCE}/camera")
endif()
if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "the camera layer includes panel headers:\n  ${text}")
endif()
message(STATUS "${count} camera sources, none includes a panel header")
