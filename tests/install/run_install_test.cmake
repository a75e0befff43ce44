# Installs the built project into a scratch prefix and uses it from outside, as a user would:
# the CMake consumers (C++20, reading a stream through audcap::stream too, and C++14, which the
# package's target raises to the C++17 its headers need) built with find_package(audcap CONFIG)
# and run; a C11 program built with plain cc and -laudcap and run; a C++14 compile of the virtual
# card's header by hand, which must stop at the header's #error; the pkg-config files; and, when
# PYTHON is given, the Python module under the prefix, imported from there through PYTHONPATH.
set(EXPECTED_FILES include/audcap/audcap.h include/audcap/device.h include/audcap/virtual_card.h
    include/audcap/stream.h lib/pkgconfig/audcap.pc lib/pkgconfig/audcap-stream.pc lib/cmake/audcap/audcapConfig.cmake
    lib/gstreamer-1.0/libgstaudcap.so)
include(${CMAKE_CURRENT_LIST_DIR}/scratch_install.cmake)

# Runs a program; its output is shown on failure.
function(run_program what program)
  execute_process(COMMAND ${program} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(FATAL_ERROR "${what} run failed: ${rc}\n${out}")
  endif()
endfunction()

foreach(consumer consumer cxx14_consumer)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/${consumer} -B ${WORK_DIR}/${consumer}
                          -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=RelWithDebInfo
                          -DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(rc)
    message(FATAL_ERROR "${consumer} configure failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/${consumer} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(rc)
    message(FATAL_ERROR "${consumer} build failed\n${out}")
  endif()
  run_program(${consumer} ${WORK_DIR}/${consumer}/${consumer})
endforeach()

# CONSUMER_FLAGS is one word or none.
find_program(CC cc REQUIRED)
execute_process(COMMAND ${CC} -std=c11 -Wall -Wextra -Wpedantic -Werror ${CONSUMER_FLAGS} -I${prefix}/include
                        ${SOURCE_DIR}/c_consumer/main.c -o ${WORK_DIR}/c_consumer -L${prefix}/lib -laudcap -lm
                        -Wl,-rpath,${prefix}/lib
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
  message(FATAL_ERROR "c_consumer build failed\n${out}")
endif()
run_program(c_consumer ${WORK_DIR}/c_consumer)

find_program(CXX c++ REQUIRED)
execute_process(COMMAND ${CXX} -std=c++14 -fsyntax-only -isystem ${prefix}/include ${SOURCE_DIR}/cxx14_consumer/main.cpp
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc OR NOT out MATCHES "audcap/virtual_card.h needs C\\+\\+17 or later")
  message(FATAL_ERROR "a C++14 compile of audcap/virtual_card.h did not stop at its #error (${rc}):\n${out}")
endif()

find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --libs audcap OUTPUT_VARIABLE libs RESULT_VARIABLE rc)
  if(rc OR NOT libs MATCHES "-laudcap")
    message(FATAL_ERROR "pkg-config: ${libs}")
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --libs audcap-stream OUTPUT_VARIABLE libs RESULT_VARIABLE rc)
  if(rc OR NOT libs MATCHES "-laudcap_stream" OR NOT libs MATCHES "-laudcap([^_]|$)")
    message(FATAL_ERROR "pkg-config audcap-stream: ${libs}")
  endif()
endif()

if(DEFINED PYTHON)
  set(module ${prefix}/${PYTHON_DIR}/${PYTHON_MODULE})
  if(NOT EXISTS ${module})
    message(FATAL_ERROR "not installed: ${PYTHON_DIR}/${PYTHON_MODULE}")
  endif()
  set(python_check "import audcap
assert audcap.__file__ == '${module}', audcap.__file__
with audcap.Stream(channels=[0, 1], virtual=True) as s:
    frames, t = s.read(s.info.period)
assert frames.shape == (s.info.period, 2) and t.frame == 0")
  set(preload "")
  if(PYTHON_PRELOAD)
    set(preload LD_PRELOAD=${PYTHON_PRELOAD} ASAN_OPTIONS=detect_leaks=0)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${prefix}/${PYTHON_DIR} PYTHONDONTWRITEBYTECODE=1 ${preload}
                          ${PYTHON} -c "${python_check}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(FATAL_ERROR "the installed Python module does not import and read (${rc}):\n${out}")
  endif()
endif()
