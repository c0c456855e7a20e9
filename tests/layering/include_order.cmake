# Fails when a subsystem includes a header of one above it (or beside it,
# where the two are kept apart). Run as
#   cmake -DVELM_SOURCE_DIR=<tree> -P include_order.cmake
# Bottom to top: platform, support, then archive and screen (which do not
# include each other), library, then update and browser (which do not
# include each other). The tools stand beside the program and use
# everything but update.
cmake_minimum_required(VERSION 3.20)

if(NOT VELM_SOURCE_DIR)
  message(FATAL_ERROR "VELM_SOURCE_DIR is not set")
endif()

set(allowed_platform platform)
set(allowed_support  platform support)
set(allowed_archive  platform support archive)
set(allowed_screen   platform support screen)
set(allowed_library  platform support archive screen library)
set(allowed_update   platform support archive screen library update)
set(allowed_browser  platform support archive screen library browser)
set(allowed_tools    platform support archive screen library browser tools)
set(layers platform support archive screen library update browser tools)
# Directories of the tree a subsystem could name in an include; the ones not
# allowed above (the tests, benchmarks, fuzzers, demo) are never allowed.
set(known ${layers} tests bench fuzz demo)

set(violations "")
foreach(layer ${layers})
  file(GLOB_RECURSE sources RELATIVE ${VELM_SOURCE_DIR}
       ${VELM_SOURCE_DIR}/${layer}/*.h ${VELM_SOURCE_DIR}/${layer}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${VELM_SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_]+)/([^\"]*)\".*" "\\1;\\2" parts "${line}")
      list(GET parts 0 target)
      list(GET parts 1 rest)
      if(NOT target IN_LIST known)
        continue()
      endif()
      if(NOT target IN_LIST allowed_${layer})
        string(REPLACE ";" ", " may "${allowed_${layer}}")
        string(APPEND violations
               "  ${source} includes \"${target}/${rest}\" (${layer} may include ${may})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes against the layer order:\n${violations}")
endif()
message(STATUS "Every include runs downwards")
