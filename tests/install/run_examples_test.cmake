# Installs the built project into a scratch prefix and checks what a user gets from it: the
# tool runs with the installed library and has its man page and bash completion where man and
# bash-completion look; the examples folder builds on its own against the package and every
# example runs; the install manifest removes every file installed.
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

# Uninstalling as the README says: every file of the manifest goes, and nothing is left.
execute_process(COMMAND sh -c "xargs rm < '${BUILD_DIR}/install_manifest.txt'" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "uninstall from install_manifest.txt failed: ${rc}")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES false ${prefix}/*)
if(left)
  message(FATAL_ERROR "left after the uninstall: ${left}")
endif()
