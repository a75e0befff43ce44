# Additions of the alsa folder to its test executable, included by tests/CMakeLists.txt: the
# device's argument parser in-process, the client runner, and the programs the tests start
# beside arecord, sox and gst-launch-1.0 (a PortAudio capture, an alsa-lib reader that falls
# behind, an alsa-lib walk through the device's states, a listing of its channel maps, a client that dates its frames by snd_pcm_delay). The clients load the plugin from the build tree through a configuration of the
# test's own.
enable_language(C)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)

target_sources(audcap_alsa_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/alsa_client.cpp ${CMAKE_CURRENT_LIST_DIR}/child_process.cpp
               ${CMAKE_CURRENT_LIST_DIR}/pipewire_session.cpp)
target_link_libraries(audcap_alsa_tests PRIVATE audcap_alsa_args PkgConfig::SNDFILE)

add_executable(pa_capture ${CMAKE_CURRENT_LIST_DIR}/pa_capture.c)
target_link_libraries(pa_capture PRIVATE PkgConfig::PORTAUDIO PkgConfig::SNDFILE audcap_test_warnings)
foreach(program overrun_reader state_walk chmap_query delay_probe two_devices)
  add_executable(${program} ${CMAKE_CURRENT_LIST_DIR}/${program}.c)
  target_link_libraries(${program} PRIVATE PkgConfig::ALSA audcap_test_warnings m)
endforeach()
set_target_properties(pa_capture overrun_reader state_walk chmap_query delay_probe two_devices PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
target_include_directories(overrun_reader PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)  # support/generous_bound.h
target_include_directories(state_walk PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)

add_dependencies(audcap_alsa_tests audcap_alsa pa_capture overrun_reader state_walk chmap_query delay_probe two_devices)
target_compile_definitions(audcap_alsa_tests PRIVATE
  AUDCAP_ALSA_BUILD_CONF="$<TARGET_PROPERTY:audcap_alsa,AUDCAP_BUILD_CONF>"
  AUDCAP_PA_CAPTURE_PATH="$<TARGET_FILE:pa_capture>"
  AUDCAP_OVERRUN_READER_PATH="$<TARGET_FILE:overrun_reader>"
  AUDCAP_STATE_WALK_PATH="$<TARGET_FILE:state_walk>"
  AUDCAP_CHMAP_QUERY_PATH="$<TARGET_FILE:chmap_query>"
  AUDCAP_PIPEWIRE_FRAGMENT="${PROJECT_SOURCE_DIR}/plugins/alsa/pipewire-audcap.conf"
  AUDCAP_DELAY_PROBE_PATH="$<TARGET_FILE:delay_probe>"
  AUDCAP_TWO_DEVICES_PATH="$<TARGET_FILE:two_devices>"
  AUDCAP_CMAKE_COMMAND="${CMAKE_COMMAND}" AUDCAP_BUILD_DIR="${PROJECT_BINARY_DIR}"
  AUDCAP_TEST_INSTALL_DIR="${CMAKE_CURRENT_LIST_DIR}/../install"
  AUDCAP_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  AUDCAP_INSTALL_LIBDIR="${CMAKE_INSTALL_LIBDIR}")

# Under a sanitizer the system's clients run with the sanitizer's runtime preloaded.
audcap_client_sanitizer(audcap_alsa_tests)
