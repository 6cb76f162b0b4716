# Cross build of the 32-bit Windows libraries with MinGW-w64:
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# The -posix compilers carry std::thread and std::mutex (the default win32
# thread model has neither). Programs built here run under wine when it is
# installed, so ctest can run the test programs (tools/run-wine-tests).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZQ_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZQ_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZQ_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZQ_MINGW_PREFIX}-windres)
set(CMAKE_AR ${ZQ_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZQ_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${ZQ_MINGW_PREFIX}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${ZQ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and library carries its own C++ and thread run time, so none
# needs a MinGW DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Programs run in a 32-bit wine prefix of the build's own (created on first
# use), quietly and without the .NET and HTML installers.
find_program(ZQ_WINE wine)
if(ZQ_WINE)
  set(ZQ_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "wine prefix of the programs ctest runs")
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${ZQ_WINEPREFIX} WINEARCH=win32 WINEDEBUG=-all
                                    WINEDLLOVERRIDES=mscoree,mshtml= ${ZQ_WINE})
endif()
