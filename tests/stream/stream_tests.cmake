# Additions of the stream folder, included by tests/CMakeLists.txt: the README's stream example
# compiled and run exactly as printed, against the shared libraries as an application links
# them, on a machine without a board (the test's own lock directory, no AUDCAP_VIRTUAL_BOARDS).
enable_language(C)
set(readme_example ${CMAKE_CURRENT_BINARY_DIR}/readme_stream_example.c)
add_custom_command(
  OUTPUT ${readme_example}
  COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/README.md -DOUTPUT=${readme_example}
          -P ${CMAKE_CURRENT_LIST_DIR}/readme_example.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/readme_example.cmake
  COMMENT "Taking the stream example from README.md")
add_executable(readme_stream_example ${readme_example})
set_target_properties(readme_stream_example PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(readme_stream_example PRIVATE audcap_stream audcap audcap_warnings)
add_test(NAME readme_stream_example COMMAND readme_stream_example)
set_tests_properties(readme_stream_example PROPERTIES TIMEOUT 60
                     ENVIRONMENT AUDCAP_LOCK_DIR=${AUDCAP_TEST_LOCK_DIR}
                     ENVIRONMENT_MODIFICATION AUDCAP_VIRTUAL_BOARDS=unset:)
