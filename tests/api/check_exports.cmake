# Compares the dynamic symbols of the built shared library with the export lists: every function
# of exports.list and plain_exports.list is exported as a function, and nothing else is exported
# but the audcap:: namespace of the C++ headers. Also checks the shape of the generated Windows
# module-definition file, which holds the numbered exports only.
# Run with cmake -DLIBRARY=... -DNM=... -DEXPORTS_CMAKE=... -DDEF_FILE=... -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)

include(${EXPORTS_CMAKE})
audcap_read_exports(${AUDCAP_EXPORTS_LIST} EXP)
audcap_read_plain_exports(plain_names)
set(all_names ${EXP_NAMES} ${plain_names})

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE raw RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${err}")
endif()
execute_process(COMMAND ${NM} -D --defined-only --demangle ${LIBRARY}
                OUTPUT_VARIABLE demangled RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} --demangle failed on ${LIBRARY}: ${err}")
endif()

# "address type name" lines; the two listings hold the same symbols in the same order.
string(REPLACE "\n" ";" raw_lines "${raw}")
string(REPLACE "\n" ";" demangled_lines "${demangled}")
list(LENGTH raw_lines count)
list(LENGTH demangled_lines count_demangled)
if(NOT count EQUAL count_demangled)
  message(FATAL_ERROR "the two symbol listings differ in length")
endif()

set(problems "")
set(functions "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET raw_lines ${i} line)
  list(GET demangled_lines ${i} line_demangled)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
    message(FATAL_ERROR "unexpected nm line: ${line}")
  endif()
  set(type ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" pretty "${line_demangled}")
  if(name IN_LIST all_names)
    if(type STREQUAL "T")
      list(APPEND functions ${name})
    else()
      string(APPEND problems "  ${name} is exported with symbol type ${type}, not as a function\n")
    endif()
  elseif(NOT pretty MATCHES "^audcap::")
    string(APPEND problems "  exported but not listed: ${name} (${pretty})\n")
  endif()
endforeach()

foreach(name IN LISTS all_names)
  if(NOT name IN_LIST functions)
    string(APPEND problems "  listed but not exported: ${name}\n")
  endif()
endforeach()

# The module-definition file: one line per listed function, in the three forms.
file(STRINGS ${DEF_FILE} def_lines)
foreach(expected "  AudSetup @1" "  Aud3Setup = Aud3Setup@0 @103" "  Aud3Control = Aud3Control@24 @101"
                 "  _Aud5QueryData@8 = Aud5QueryData@8 @16" "  Cmn5CreateInstance = Cmn5CreateInstance@4 @200")
  if(NOT expected IN_LIST def_lines)
    string(APPEND problems "  ${DEF_FILE} lacks the line '${expected}'\n")
  endif()
endforeach()
list(FILTER def_lines INCLUDE REGEX "@[0-9]+$")
list(LENGTH def_lines def_count)
list(LENGTH EXP_NAMES listed)
if(NOT def_count EQUAL listed)
  string(APPEND problems "  ${DEF_FILE} has ${def_count} exports for ${listed} listed functions\n")
endif()

if(NOT problems STREQUAL "")
  message(FATAL_ERROR "export check of ${LIBRARY} failed:\n${problems}")
endif()
list(LENGTH functions found)
message(STATUS "${found} listed functions exported, nothing else outside audcap::")
