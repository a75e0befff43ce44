# Compares the export table of the built DLL with src/api/exports.list: every listed function at
# its ordinal, under its plain name or the decorated one the list gives, and nothing else but
# the mangled functions of the audcap:: namespace. Then checks that the import library offers
# each function under the symbol a program compiled with audcap/audcap.h refers to.
# Run with cmake -DDLL=... -DIMPLIB=... -DOBJDUMP=... -DNM=... -DEXPORTS_CMAKE=... -P check_dll_exports.cmake
cmake_minimum_required(VERSION 3.25)

include(${EXPORTS_CMAKE})
audcap_read_exports(${AUDCAP_EXPORTS_LIST} EXP)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${DLL}: ${err}")
endif()
if(NOT dump MATCHES "Ordinal Base[ \t]+([0-9]+)")
  message(FATAL_ERROR "no export table in ${DLL}")
endif()
set(base ${CMAKE_MATCH_1})
# The [Ordinal/Name Pointer] table: "[ index] name", ordinal = index + base.
string(REGEX REPLACE ".*\\[Ordinal/Name Pointer\\] Table\n" "" table "${dump}")
string(REGEX REPLACE "\n[ \t]*\n.*" "" table "${table}")
string(REPLACE "\n" ";" table_lines "${table}")

set(problems "")
set(exported "")  # name=ordinal
foreach(line IN LISTS table_lines)
  if(NOT line MATCHES "^[ \t]*\\[[ \t]*([0-9]+)\\] (.+)$")
    message(FATAL_ERROR "unexpected export table line: '${line}'")
  endif()
  math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
  list(APPEND exported "${CMAKE_MATCH_2}=${ordinal}")
endforeach()

set(expected "")
foreach(name IN LISTS EXP_NAMES)
  set(winname ${EXP_${name}_WINNAME})
  if(winname STREQUAL "-")
    set(winname ${name})
  endif()
  list(APPEND expected "${winname}=${EXP_${name}_ORDINAL}")
  if(NOT "${winname}=${EXP_${name}_ORDINAL}" IN_LIST exported)
    string(APPEND problems "  ${winname} is not exported at ordinal ${EXP_${name}_ORDINAL}\n")
  endif()
endforeach()
set(cxx 0)
foreach(entry IN LISTS exported)
  if(entry IN_LIST expected)
    continue()
  endif()
  if(entry MATCHES "^_ZN6audcap[A-Za-z0-9_]+=([0-9]+)$" AND CMAKE_MATCH_1 GREATER 1000)
    math(EXPR cxx "${cxx} + 1")
  else()
    string(APPEND problems "  exported but not listed: ${entry}\n")
  endif()
endforeach()

# Symbols a program compiled with the public header refers to: _Name for the C convention,
# _Name@bytes for the standard one (whatever its exported name).
execute_process(COMMAND ${NM} ${IMPLIB} OUTPUT_VARIABLE implib RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${IMPLIB}: ${err}")
endif()
foreach(name IN LISTS EXP_NAMES)
  set(symbol _${name})
  if(EXP_${name}_CONVENTION STREQUAL "stdcall")
    set(symbol "${symbol}@${EXP_${name}_ARGBYTES}")
  endif()
  string(REPLACE "@" "\\@" pattern "${symbol}")
  if(NOT implib MATCHES " T ${pattern}\n")
    string(APPEND problems "  the import library lacks ${symbol}\n")
  endif()
endforeach()

if(NOT problems STREQUAL "")
  message(FATAL_ERROR "export check of ${DLL} failed:\n${problems}")
endif()
list(LENGTH EXP_NAMES listed)
message(STATUS "${listed} listed functions exported at their ordinals, ${cxx} audcap:: functions, nothing else")
