# Building one deliverable library, and the export lists read from the export
# catalogue (api/export_table.inc).

include(${CMAKE_CURRENT_LIST_DIR}/ZqExportTable.cmake)
set(ZQ_EXPORT_TABLE ${CMAKE_SOURCE_DIR}/api/export_table.inc)

# Windows modules carry their texts as string resources: every module that
# holds the core (each library, and the test programs) links this table.
if(WIN32)
  enable_language(RC)
endif()
function(zq_add_string_table target)
  if(WIN32)
    set(table ${CMAKE_SOURCE_DIR}/core/dspnames.rc)
    target_sources(${target} PRIVATE ${table})
    # The resource compiler reports no included files; name the one it reads.
    set_source_files_properties(${table} PROPERTIES OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/core/dspnames.inc)
  endif()
endfunction()
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZQ_EXPORT_TABLE})

# Bytes a parameter list takes on the 32-bit stack (the @N of a stdcall name).
function(zq_stack_bytes params out)
  set(bytes 0)
  string(STRIP "${params}" params)
  if(NOT params STREQUAL "")
    string(REPLACE "," ";" plist "${params}")
    foreach(p IN LISTS plist)
      if(p MATCHES "\\*")
        math(EXPR bytes "${bytes} + 4")
      elseif(p MATCHES "TTvSignal")
        math(EXPR bytes "${bytes} + 40")
      elseif(p MATCHES "TBoardTime")
        math(EXPR bytes "${bytes} + 16")
      elseif(p MATCHES "int64_t|double")
        math(EXPR bytes "${bytes} + 8")
      else()
        math(EXPR bytes "${bytes} + 4")
      endif()
    endforeach()
  endif()
  set(${out} ${bytes} PARENT_SCOPE)
endfunction()

# Reads the catalogue into ZQ_EXPORTS_<family>: "name:ordinal:bytes" triples.
function(zq_read_exports family)
  zq_catalogue_lines(${ZQ_EXPORT_TABLE} lines)
  set(result "")
  foreach(line IN LISTS lines)
    zq_parse_export("${line}" e)
    if(e_NAME STREQUAL "")
      continue()
    endif()
    set(ord ${e_ORDINAL})
    zq_stack_bytes("${e_PARAMS}" bytes)
    if(family STREQUAL "vp")
      if(e_FAMILY STREQUAL "CAM")
        continue()
      endif()
      math(EXPR ord "${ord} - ${ZQ_CAMERA_ONLY_COUNT}")
    endif()
    list(APPEND result "${e_NAME}:${ord}:${bytes}")
  endforeach()
  set(ZQ_EXPORTS_${family} "${result}" PARENT_SCOPE)
endfunction()

# Writes a family's Linux symbol list and Windows module definitions (the
# DLL's, and its import library's with the stdcall Name@N symbols).
function(zq_write_export_files family)
  zq_read_exports(${family})
  set(map "{\n  global:\n")
  set(def "EXPORTS\n")
  set(implib "EXPORTS\n")
  foreach(entry IN LISTS ZQ_EXPORTS_${family})
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 ord)
    list(GET parts 2 bytes)
    string(APPEND map "    ${name};\n")
    string(APPEND def "  ${name} = ${name}@${bytes} @${ord}\n")
    string(APPEND implib "  ${name}@${bytes} @${ord}\n")
  endforeach()
  string(APPEND map "  local: *;\n};\n")
  zq_write_if_changed(${CMAKE_BINARY_DIR}/exports/${family}.map "${map}")
  zq_write_if_changed(${CMAKE_BINARY_DIR}/exports/${family}.def "${def}")
  zq_write_if_changed(${CMAKE_BINARY_DIR}/exports/${family}.implib.def "${implib}")
endfunction()

# Rewritten only when changed, so libraries relink only then.
function(zq_write_if_changed file content)
  file(WRITE ${file}.tmp "${content}")
  configure_file(${file}.tmp ${file} COPYONLY)
endfunction()

foreach(family camera vp)
  zq_write_export_files(${family})
endforeach()

# The export layer, compiled once per family.
function(zq_export_layer family)
  if(TARGET zqapi_${family})
    return()
  endif()
  file(GLOB api_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/api/*.cpp)
  add_library(zqapi_${family} OBJECT ${api_sources})
  if(family STREQUAL "camera")
    target_compile_definitions(zqapi_${family} PRIVATE ZQ_CAMERA_LIBRARY=1)
  else()
    target_compile_definitions(zqapi_${family} PRIVATE ZQ_CAMERA_LIBRARY=0)
  endif()
  target_link_libraries(zqapi_${family} PUBLIC zqcore)
endfunction()

# zq_add_board_library(<name> FAMILY camera|vp SOURCES <unit sources>
#                      [LIBS <board libraries>] [OUTPUT_DIRECTORY <dir>] [NO_INSTALL])
# Makes <name>.so / <name>.dll exporting exactly its family's functions, and
# installs it unless NO_INSTALL (libraries made only for tests). The unit
# source defines kBoardUnit (api/boardunit.h) with the build's traits record;
# the board classes come compiled once from the family's library in LIBS, so
# two builds of one family differ only by their units.
function(zq_add_board_library name)
  cmake_parse_arguments(ARG "NO_INSTALL" "FAMILY;OUTPUT_DIRECTORY" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_FAMILY MATCHES "^(camera|vp)$")
    message(FATAL_ERROR "zq_add_board_library(${name}): FAMILY must be camera or vp")
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/libraries)
  endif()
  zq_export_layer(${ARG_FAMILY})
  # The camera exports reach the camera base class.
  if(ARG_FAMILY STREQUAL "camera")
    list(APPEND ARG_LIBS zq_camera)
  endif()
  add_library(${name} SHARED ${ARG_SOURCES} $<TARGET_OBJECTS:zqapi_${ARG_FAMILY}>)
  zq_add_string_table(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zqcore)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
                        LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
                        RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
                        ZQ_FAMILY ${ARG_FAMILY})
  # Every board library, for checks of its export table; the installed ones
  # also for the check of the installed tree.
  set_property(GLOBAL APPEND PROPERTY ZQ_BOARD_LIBRARIES ${name})
  if(NOT ARG_NO_INSTALL)
    set_property(GLOBAL APPEND PROPERTY ZQ_INSTALLED_LIBRARIES ${name})
  endif()
  set(exports ${CMAKE_BINARY_DIR}/exports/${ARG_FAMILY})
  if(WIN32)
    # The module definition names each export undecorated at its ordinal
    # (--kill-at would strip an @N left over); -static puts the C++ and thread
    # run time inside the DLL, so it needs no MinGW DLL beside it.
    target_sources(${name} PRIVATE ${exports}.def)
    target_link_options(${name} PRIVATE -static -Wl,--kill-at)
    # The linker's import library names the exports undecorated, so a host
    # declaring them stdcall (zqxxx_api.h) could not link it: the import
    # library beside the DLL is made instead from <family>.implib.def, whose
    # Name@N symbols import the undecorated names.
    set_target_properties(${name} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/linker-implib)
    set(implib ${ARG_OUTPUT_DIRECTORY}/lib${name}.dll.a)
    add_custom_command(TARGET ${name} POST_BUILD
                       COMMAND ${CMAKE_DLLTOOL} --def ${exports}.implib.def --dllname ${name}.dll
                               --output-lib ${implib} --kill-at
                       BYPRODUCTS ${implib} VERBATIM)
    set_target_properties(${name} PROPERTIES ZQ_IMPORT_LIBRARY ${implib})
    if(NOT ARG_NO_INSTALL)
      install(FILES $<TARGET_FILE:${name}> DESTINATION bin)
      install(FILES ${implib} DESTINATION lib)
    endif()
  else()
    target_link_options(${name} PRIVATE -Wl,--version-script=${exports}.map -Wl,--no-undefined)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${exports}.map)
    if(NOT ARG_NO_INSTALL)
      # Installed beside the emulator library it links (see the top CMakeLists).
      set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
      install(TARGETS ${name} LIBRARY DESTINATION lib)
    endif()
  endif()
endfunction()

# A board family's directory: its sources become one static library,
# zq_<directory name>, that the family's deliverables link.
# Sources named *_sse2.cpp / *_avx2.cpp carry processor-specific routines
# chosen at run time: only they are compiled for their instruction set.
function(zq_simd_source_flags)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86|X86|i.86|AMD64|amd64")
    foreach(src IN LISTS ARGN)
      if(src MATCHES "_avx2\\.cpp$")
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx2")
      elseif(src MATCHES "_sse2\\.cpp$")
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-msse2")
      endif()
    endforeach()
  endif()
endfunction()

# zq_add_family_library([LIBS <layers>]): LIBS are the common layers the
# family builds on (zq_vp for the video processors), linked after it.
function(zq_add_family_library)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    get_filename_component(family ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    zq_simd_source_flags(${sources})
    add_library(zq_${family} STATIC ${sources})
    target_link_libraries(zq_${family} PUBLIC ${ARG_LIBS} zqcore)
  endif()
endfunction()
