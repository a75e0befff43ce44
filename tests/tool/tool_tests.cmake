# Additions of the tool folder to its test executable, included by tests/CMakeLists.txt: the
# tool's logic (everything of tools/audcap but main), run in-process on the static library.
target_link_libraries(audcap_tool_tests PRIVATE audcap_tool_core)
