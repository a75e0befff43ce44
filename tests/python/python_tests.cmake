# The Python module's tests, included by tests/CMakeLists.txt: pytest run by the interpreter the
# module is built for, on the module in the build tree, with the suite's own lock directory.
# Sets AUDCAP_PYTHON_TEST_PRELOAD (what the interpreter preloads here) for the install test.
get_property(python_module_dir GLOBAL PROPERTY AUDCAP_PYTHON_MODULE_DIR)
set(python_test_env PYTHONPATH=${python_module_dir} AUDCAP_LOCK_DIR=${AUDCAP_TEST_LOCK_DIR}
    PYTHONDONTWRITEBYTECODE=1 AUDCAP_VIRTUAL_BOARDS=)
# Under a sanitizer the module and the libraries it loads are instrumented, the interpreter is
# not: it runs with the sanitizer's runtime preloaded, which must come first in a process, and
# with libstdc++, whose exception throw the runtime must find at its start. The interpreter keeps
# its objects to the end by design, so leaks are not looked for there.
if(AUDCAP_SANITIZE STREQUAL "address")
  set(python_preload libasan.so libstdc++.so.6)
  list(APPEND python_test_env ASAN_OPTIONS=detect_leaks=0)
elseif(AUDCAP_SANITIZE STREQUAL "thread")
  set(python_preload libtsan.so libstdc++.so.6)
endif()
set(AUDCAP_PYTHON_TEST_PRELOAD "")
if(DEFINED python_preload)
  set(preload_paths "")
  foreach(library IN LISTS python_preload)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                    OUTPUT_VARIABLE library_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(library_path ${library_path} REALPATH)
    list(APPEND preload_paths ${library_path})
  endforeach()
  list(JOIN preload_paths ":" AUDCAP_PYTHON_TEST_PRELOAD)
  list(APPEND python_test_env LD_PRELOAD=${AUDCAP_PYTHON_TEST_PRELOAD})
endif()
# pytest's own files stay out of the source tree; a run that collects no test fails (exit 5).
add_test(NAME python_stream
         COMMAND ${AUDCAP_PYTHON} -m pytest -p no:cacheprovider -q -ra --strict-markers
                 ${CMAKE_CURRENT_LIST_DIR}/test_stream.py)
set_tests_properties(python_stream PROPERTIES ENVIRONMENT "${python_test_env}" TIMEOUT 240)

# The folders an install into /usr or /usr/local puts the module in are the interpreter's own.
get_property(python_system_dirs GLOBAL PROPERTY AUDCAP_PYTHON_SYSTEM_DIRS)
set(python_on_path "import sys
lost = [d for d in sys.argv[1:] if d not in sys.path]
sys.exit(f'not on sys.path: {lost}' if lost else 0)")
add_test(NAME python_system_install_dirs COMMAND ${AUDCAP_PYTHON} -c "${python_on_path}" ${python_system_dirs})
