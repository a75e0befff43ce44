# Additions of the tool folder to its test executable, included by tests/CMakeLists.txt: the
# tool's logic (everything of tools/audcap but main), run in-process on the static library and
# the stream's objects, and the built tool, its man page and completion for the tests that run
# it as a process.
target_link_libraries(audcap_tool_tests PRIVATE audcap_tool_core audcap_stream_objects)
add_dependencies(audcap_tool_tests audcap_cli audcap_man)
target_compile_definitions(audcap_tool_tests PRIVATE
  AUDCAP_TOOL_PATH="$<TARGET_FILE:audcap_cli>"
  AUDCAP_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  AUDCAP_MAN_PAGE="${PROJECT_BINARY_DIR}/tools/audcap/audcap.1"
  AUDCAP_LOG_UNIT="${PROJECT_BINARY_DIR}/tools/audcap/log/audcap-log@.service"
  AUDCAP_TOOL_VERSION="${PROJECT_VERSION}")
