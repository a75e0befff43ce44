# The uninstall script of an install: runs inside `cmake --install` twice, first
# (AUDCAP_UNINSTALL_STEP start) before anything is installed, then (end) after everything is.
# The end writes <prefix>/<datadir>/audcap/uninstall, a shell script that removes exactly what
# this install put there: its files (as cmake lists them, the script included), the folders it
# had to make (those that did not exist at the start, deepest first, and only when empty), and,
# as root, the lock directory its tmpfiles.d entry made and the linker cache's entries of its
# libraries. Each prefix has its own script, so installs into several prefixes are undone apart.
#
# Set by the build (uninstall_dirs.cmake in the build folder): AUDCAP_INSTALL_DIRS, the folders
# the install rules write to (relative to the prefix, or absolute), and AUDCAP_UNINSTALL_SCRIPT,
# the script's place relative to the prefix.
cmake_policy(VERSION 3.25)  # this file has a policy scope of its own
include("${AUDCAP_UNINSTALL_DIRS_FILE}")

set(_audcap_destdir "$ENV{DESTDIR}")
set(_audcap_script "${CMAKE_INSTALL_PREFIX}/${AUDCAP_UNINSTALL_SCRIPT}")

if(AUDCAP_UNINSTALL_STEP STREQUAL "start")
  # Every folder on the way to where the rules write, as it is before the install.
  set(AUDCAP_EXISTED_DIRS "")
  foreach(dir IN LISTS AUDCAP_INSTALL_DIRS)
    if(NOT IS_ABSOLUTE "${dir}")
      set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    cmake_path(NORMAL_PATH dir)
    string(REGEX REPLACE "^//+" "/" dir "${dir}")
    while(NOT dir STREQUAL "/" AND NOT dir STREQUAL "")
      string(REGEX REPLACE "/$" "" dir "${dir}")
      if(IS_DIRECTORY "${_audcap_destdir}${dir}")
        list(APPEND AUDCAP_EXISTED_DIRS "${dir}")
      endif()
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
  endforeach()
  # A folder an earlier install into this prefix made stays one to remove.
  set(AUDCAP_MADE_BEFORE "")
  if(EXISTS "${_audcap_destdir}${_audcap_script}")
    file(STRINGS "${_audcap_destdir}${_audcap_script}" made REGEX "^rmdir_made '.*'$")
    foreach(line IN LISTS made)
      string(REGEX REPLACE "^rmdir_made '(.*)'$" "\\1" dir "${line}")
      list(APPEND AUDCAP_MADE_BEFORE "${dir}")
    endforeach()
  endif()
  return()
endif()

# End: the script, listed in the manifest like every installed file.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_audcap_destdir}${_audcap_script}")
list(REMOVE_DUPLICATES CMAKE_INSTALL_MANIFEST_FILES)
set(files "")
set(made "")
set(tmpfiles_entry OFF)
set(libraries OFF)
foreach(path IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  if(_audcap_destdir)
    string(FIND "${path}" "${_audcap_destdir}" at)
    if(at EQUAL 0)
      string(LENGTH "${_audcap_destdir}" n)
      string(SUBSTRING "${path}" ${n} -1 path)
    endif()
  endif()
  string(REGEX REPLACE "^//+" "/" path "${path}")  # rules that write to "/${dir}"
  list(APPEND files "${path}")
  if(path STREQUAL "/etc/tmpfiles.d/audcap.conf")
    set(tmpfiles_entry ON)
  endif()
  # The linker cache holds libraries of the system prefixes only.
  if(path MATCHES "/libaudcap[^/]*\\.so" AND CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/*$")
    set(libraries ON)
  endif()
  get_filename_component(dir "${path}" DIRECTORY)
  while(NOT dir STREQUAL "/" AND NOT dir STREQUAL "")
    if(NOT dir IN_LIST AUDCAP_EXISTED_DIRS OR dir IN_LIST AUDCAP_MADE_BEFORE)
      list(APPEND made "${dir}")
    endif()
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES made)
# Deepest first: a folder's folders go before it.
list(SORT made ORDER DESCENDING)

string(REPLACE "'" "'\\''" quoted_prefix "${CMAKE_INSTALL_PREFIX}")
set(text "#!/bin/sh
# Removes what the install of audcap into '${quoted_prefix}' put there, and nothing else: its
# files, the folders it made (when empty), and as root the lock directory its tmpfiles.d entry
# made and the linker cache's entries of its libraries. Written by that install.
set -u
failed=0
rm_installed() { if [ -e \"$1\" ] || [ -L \"$1\" ]; then rm -f -- \"$1\" || failed=1; fi; }
rmdir_made() { if [ -d \"$1\" ] && [ ! -L \"$1\" ]; then rmdir -- \"$1\" 2>/dev/null || true; fi; }
")
foreach(path IN LISTS files)
  string(REPLACE "'" "'\\''" quoted "${path}")
  string(APPEND text "rm_installed '${quoted}'\n")
endforeach()
foreach(dir IN LISTS made)
  string(REPLACE "'" "'\\''" quoted "${dir}")
  string(APPEND text "rmdir_made '${quoted}'\n")
endforeach()
if(tmpfiles_entry)
  # Only a real directory of root's, never through a link: what the entry or the install step
  # made, with the lock objects of the programs that used it.
  string(APPEND text "if [ \"$(id -u)\" -eq 0 ] && [ -d /dev/shm/audcap ] && [ ! -L /dev/shm/audcap ] &&
   [ \"$(stat -c %u /dev/shm/audcap)\" -eq 0 ]; then
    rm -rf --one-file-system -- /dev/shm/audcap || failed=1
fi
")
endif()
if(libraries)
  string(APPEND text "if [ \"$(id -u)\" -eq 0 ] && command -v ldconfig >/dev/null; then ldconfig || failed=1; fi\n")
endif()
string(APPEND text "if [ $failed -ne 0 ]; then echo \"audcap uninstall: some files could not be removed\" >&2; fi
exit $failed
")
file(WRITE "${_audcap_destdir}${_audcap_script}" "${text}")
file(CHMOD "${_audcap_destdir}${_audcap_script}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(NOT CMAKE_INSTALL_MESSAGE STREQUAL "NEVER")
  message(STATUS "Uninstall with: ${_audcap_script}")
endif()
