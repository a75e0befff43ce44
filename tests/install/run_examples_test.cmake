# Installs the built project into a scratch prefix and checks what a user gets from it: the
# tool runs with the installed library and has its man page and bash completion where man and
# bash-completion look; the examples folder builds on its own against the package and every
# example runs; the uninstall script of each prefix removes exactly what its install put there.
if(NOT DEFINED VERSION)
  message(FATAL_ERROR "VERSION not set")
endif()
set(EXPECTED_FILES bin/audcap share/man/man1/audcap.1 share/bash-completion/completions/audcap
    lib/systemd/system/audcap-log@.service)
include(${CMAKE_CURRENT_LIST_DIR}/scratch_install.cmake)

# The installed tool finds the installed library beside it.
execute_process(COMMAND ${prefix}/bin/audcap --version OUTPUT_VARIABLE versions RESULT_VARIABLE rc)
if(rc OR NOT versions STREQUAL "audcap ${VERSION}\nlibaudcap ${VERSION}\n")
  message(FATAL_ERROR "audcap --version (${rc}): ${versions}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/examples
                        -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=RelWithDebInfo
                        -DCMAKE_C_FLAGS=${CONSUMER_FLAGS} -DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}
                        -DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "the examples do not configure on their own")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/examples RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "the examples do not build on their own")
endif()
foreach(example legacy aud3 aud5 interface_c)
  execute_process(COMMAND ${WORK_DIR}/examples/audcap_example_${example} RESULT_VARIABLE rc OUTPUT_QUIET)
  if(rc)
    message(FATAL_ERROR "example ${example} failed: ${rc}")
  endif()
endforeach()

# Uninstalling as the README says, with the script each install leaves in its prefix. A second
# install into a folder that held something before, and then again into the first prefix: each
# uninstall removes exactly what its prefix's install put there, the folders it made included,
# and leaves the other prefix and what was there before alone.
set(second ${WORK_DIR}/second)
file(MAKE_DIRECTORY ${second}/bin)
file(WRITE ${second}/bin/mine "a file of the user's own\n")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${second} RESULT_VARIABLE rc OUTPUT_QUIET)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} RESULT_VARIABLE rc2 OUTPUT_QUIET)
if(rc OR rc2)
  message(FATAL_ERROR "installing again failed: ${rc} ${rc2}")
endif()
execute_process(COMMAND ${prefix}/share/audcap/uninstall RESULT_VARIABLE rc)
if(rc OR EXISTS ${prefix})
  message(FATAL_ERROR "the uninstall (${rc}) left the prefix it made: ${prefix}")
endif()
if(NOT EXISTS ${second}/bin/audcap OR NOT EXISTS ${second}/share/audcap/uninstall)
  message(FATAL_ERROR "uninstalling one prefix removed another's files")
endif()
execute_process(COMMAND ${second}/share/audcap/uninstall RESULT_VARIABLE rc)
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE ${second} ${second}/*)
if(rc OR NOT left STREQUAL "bin;bin/mine")
  message(FATAL_ERROR "the uninstall (${rc}) left or removed what it should not: ${left}")
endif()
