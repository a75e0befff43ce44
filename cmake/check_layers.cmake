# The layer check: every #include "<folder>/..." in src/ must follow an edge of the table in
# layers.cmake, the clients (tools/, plugins/, python/) may include only the public headers and
# the client toolkit, and nothing above src/platform/ includes an operating-system header. Lists
# every violation and fails.
# Run with cmake -DSOURCE_DIR=<top of the tree> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

set(layers ${AUDCAP_LIBRARY_LAYERS} ${AUDCAP_CLIENT_LAYERS})
set(os_headers "pthread\\.h|unistd\\.h|windows\\.h|fcntl\\.h|poll\\.h|semaphore\\.h|signal\\.h|dlfcn\\.h|sys/[a-z_]+\\.h|linux/[a-z_]+\\.h")
set(problems "")

# Appends to problems each include of file that its folder may not use.
function(check_file file folder allowed)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
  file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*\"([a-z_]+)/")
      set(target ${CMAKE_MATCH_1})
      if(target STREQUAL "audcap" OR target STREQUAL folder OR NOT target IN_LIST layers)
        continue()
      endif()
      if(NOT target IN_LIST allowed)
        string(APPEND problems "  ${rel}: ${folder} may not include ${target}/ (${line})\n")
      endif()
    elseif(NOT folder STREQUAL "platform" AND NOT folder STREQUAL "clients" AND line MATCHES "#[ \t]*include[ \t]*<(${os_headers})>")
      string(APPEND problems "  ${rel}: only src/platform/ includes operating-system headers (${line})\n")
    endif()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

foreach(layer IN LISTS layers)
  file(GLOB_RECURSE files ${SOURCE_DIR}/src/${layer}/*.h ${SOURCE_DIR}/src/${layer}/*.cpp ${SOURCE_DIR}/src/${layer}/*.c)
  foreach(f IN LISTS files)
    check_file(${f} ${layer} "${AUDCAP_LAYER_${layer}}")
  endforeach()
endforeach()
file(GLOB_RECURSE files ${SOURCE_DIR}/include/*.h)
foreach(f IN LISTS files)
  check_file(${f} public "")
endforeach()
file(GLOB_RECURSE files ${SOURCE_DIR}/tools/*.h ${SOURCE_DIR}/tools/*.cpp ${SOURCE_DIR}/plugins/*.h
     ${SOURCE_DIR}/plugins/*.cpp ${SOURCE_DIR}/plugins/*.c ${SOURCE_DIR}/python/*.h ${SOURCE_DIR}/python/*.cpp)
foreach(f IN LISTS files)
  check_file(${f} clients "${AUDCAP_LAYER_clients}")
endforeach()
# A folder of src/ that the table does not know has no layer yet.
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*)
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY ${SOURCE_DIR}/src/${folder} AND NOT folder IN_LIST layers)
    string(APPEND problems "  src/${folder}/ has no place in cmake/layers.cmake\n")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "include edges that break the layers:\n${problems}")
endif()
message(STATUS "layers: every include follows cmake/layers.cmake")
