# Additions of the api folder to its test executable, included by tests/CMakeLists.txt: the
# interface object and the error ring's text used from C (C11 objects in audcap_api_tests) and
# the check of the shared library's exported symbols against src/api/exports.list.
enable_language(C)
target_sources(audcap_api_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/interface_c_check.c
               ${CMAKE_CURRENT_LIST_DIR}/error_text_c_check.c)
set_target_properties(audcap_api_tests PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)

if(NOT WIN32)
  # The check reads the shared library, so building the tests builds it.
  add_dependencies(audcap_api_tests audcap)
  add_test(NAME api_exports
           COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:audcap> -DNM=${CMAKE_NM}
                   -DEXPORTS_CMAKE=${PROJECT_SOURCE_DIR}/src/api/exports.cmake -DDEF_FILE=${AUDCAP_DEF_FILE}
                   -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)
endif()
