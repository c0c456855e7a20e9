# Fails when a subsystem's source file opens a namespace of velm other than
# its own: every line that opens "namespace velm" in platform/ must go on
# with "::platform", in archive/ with "::archive", and so on (inner
# namespaces such as velm::platform::kit are the layer's own). Run as
#   cmake -DVELM_SOURCE_DIR=<tree> -P layer_namespaces.cmake
cmake_minimum_required(VERSION 3.20)

if(NOT VELM_SOURCE_DIR)
  message(FATAL_ERROR "VELM_SOURCE_DIR is not set")
endif()

set(layers platform support archive screen library update browser tools)

set(violations "")
foreach(layer ${layers})
  file(GLOB_RECURSE sources RELATIVE ${VELM_SOURCE_DIR}
       ${VELM_SOURCE_DIR}/${layer}/*.h ${VELM_SOURCE_DIR}/${layer}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${VELM_SOURCE_DIR}/${source} openings
         REGEX "^[ \t]*(inline[ \t]+)?namespace[ \t]+velm([^A-Za-z0-9_]|$)")
    foreach(line ${openings})
      if(NOT line MATCHES "^[ \t]*(inline[ \t]+)?namespace[ \t]+velm::${layer}([^A-Za-z0-9_]|$)")
        string(STRIP "${line}" line)
        string(APPEND violations
               "  ${source}: \"${line}\" (the ${layer} layer declares in velm::${layer})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Declarations outside their layer's namespace:\n${violations}")
endif()
message(STATUS "Every layer declares in its own namespace")
