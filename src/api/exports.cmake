# Reads the export lists beside this file, exports.list (the three generations, with ordinals)
# and plain_exports.list (the library's own C functions, plain names only), and writes the
# Linux version script and the Windows module-definition file from them. Usable from a project
# (include) and from a script run with cmake -P (the export checks of the tests).

set(AUDCAP_EXPORTS_LIST ${CMAKE_CURRENT_LIST_DIR}/exports.list)
set(AUDCAP_PLAIN_EXPORTS_LIST ${CMAKE_CURRENT_LIST_DIR}/plain_exports.list)

# Sets <prefix>_NAMES to the plain names in list order and, for each name N, <prefix>_N_ORDINAL,
# <prefix>_N_CONVENTION, <prefix>_N_ARGBYTES and <prefix>_N_WINNAME ("-" for the plain name).
# A malformed line, a repeated name or a repeated ordinal is a fatal error.
function(audcap_read_exports list_file prefix)
  file(STRINGS ${list_file} lines)
  set(names "")
  set(ordinals "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+([0-9]+)[ \t]+(stdcall|cdecl)[ \t]+([0-9]+)[ \t]+([^ \t]+)$")
      message(FATAL_ERROR "${list_file}: malformed export line: ${line}")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(ordinal ${CMAKE_MATCH_2})
    if(name IN_LIST names)
      message(FATAL_ERROR "${list_file}: ${name} is listed twice")
    endif()
    if(ordinal IN_LIST ordinals)
      message(FATAL_ERROR "${list_file}: ordinal ${ordinal} is used twice")
    endif()
    list(APPEND names ${name})
    list(APPEND ordinals ${ordinal})
    set(${prefix}_${name}_ORDINAL ${ordinal} PARENT_SCOPE)
    set(${prefix}_${name}_CONVENTION ${CMAKE_MATCH_3} PARENT_SCOPE)
    set(${prefix}_${name}_ARGBYTES ${CMAKE_MATCH_4} PARENT_SCOPE)
    set(${prefix}_${name}_WINNAME ${CMAKE_MATCH_5} PARENT_SCOPE)
  endforeach()
  set(${prefix}_NAMES ${names} PARENT_SCOPE)
endfunction()

# Sets out_var to the names of plain_exports.list in list order. A malformed line, a repeated
# name or a name that exports.list has too is a fatal error.
function(audcap_read_plain_exports out_var)
  audcap_read_exports(${AUDCAP_EXPORTS_LIST} NUMBERED)
  file(STRINGS ${AUDCAP_PLAIN_EXPORTS_LIST} lines)
  set(names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "${AUDCAP_PLAIN_EXPORTS_LIST}: malformed export line: ${line}")
    endif()
    if(line IN_LIST names OR line IN_LIST NUMBERED_NAMES)
      message(FATAL_ERROR "${AUDCAP_PLAIN_EXPORTS_LIST}: ${line} is listed twice")
    endif()
    list(APPEND names ${line})
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# Writes output only when its text changes, so that an unchanged list does not relink.
function(_audcap_write_if_changed output text)
  if(EXISTS ${output})
    file(READ ${output} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${output} "${text}")
endfunction()

# The GNU ld version script: the functions of both lists and the audcap:: namespace of the C++
# headers (audcap/device.h, audcap/virtual_card.h); everything else local.
function(audcap_write_version_script output)
  audcap_read_exports(${AUDCAP_EXPORTS_LIST} EXP)
  audcap_read_plain_exports(plain_names)
  set(text "/* Generated from src/api/exports.list and plain_exports.list by src/api/exports.cmake: do not edit. */\n{\n  global:\n")
  foreach(name IN LISTS EXP_NAMES plain_names)
    string(APPEND text "    ${name};\n")
  endforeach()
  string(APPEND text "    extern \"C++\" {\n      audcap::*;\n    };\n  local:\n    *;\n};\n")
  _audcap_write_if_changed(${output} "${text}")
endfunction()

# The module-definition file of the 32-bit Windows DLL: a standard-call function is exported
# from its decorated internal name (Aud3Setup@0), under its plain or its listed decorated name;
# a C-convention function under its own name. Each at its ordinal.
function(audcap_write_def list_file output)
  audcap_read_exports(${list_file} EXP)
  set(text "; Generated from src/api/exports.list by src/api/exports.cmake: do not edit.\nEXPORTS\n")
  foreach(name IN LISTS EXP_NAMES)
    set(ordinal ${EXP_${name}_ORDINAL})
    set(winname ${EXP_${name}_WINNAME})
    if(EXP_${name}_CONVENTION STREQUAL "cdecl")
      string(APPEND text "  ${name} @${ordinal}\n")
    else()
      if(winname STREQUAL "-")
        set(winname ${name})
      endif()
      string(APPEND text "  ${winname} = ${name}@${EXP_${name}_ARGBYTES} @${ordinal}\n")
    endif()
  endforeach()
  _audcap_write_if_changed(${output} "${text}")
endfunction()

# In a project: generate both files into the build tree at configure time, re-run the
# configuration when the list changes, and publish the version script's path.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${AUDCAP_EXPORTS_LIST} ${AUDCAP_PLAIN_EXPORTS_LIST})
  set(AUDCAP_VERSION_SCRIPT ${PROJECT_BINARY_DIR}/audcap.map)
  set(AUDCAP_DEF_FILE ${PROJECT_BINARY_DIR}/audcap.def)
  audcap_write_version_script(${AUDCAP_VERSION_SCRIPT})
  audcap_write_def(${AUDCAP_EXPORTS_LIST} ${AUDCAP_DEF_FILE})
endif()
