# Additions of the gstreamer folder to its test executable, included by tests/CMakeLists.txt:
# the ALSA tests' client runner, and the GStreamer application that checks the buffers' times.
# The clients load the build's plugin through GST_PLUGIN_PATH (gst_clients.h).
enable_language(C)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(GST_APP REQUIRED IMPORTED_TARGET gstreamer-1.0)
pkg_get_variable(GST_SYSTEM_PLUGIN_DIR gstreamer-1.0 pluginsdir)

target_sources(audcap_gstreamer_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../alsa/alsa_client.cpp
                                               ${CMAKE_CURRENT_LIST_DIR}/../alsa/child_process.cpp)
target_link_libraries(audcap_gstreamer_tests PRIVATE PkgConfig::SNDFILE)

add_executable(src_probe ${CMAKE_CURRENT_LIST_DIR}/src_probe.c)
target_link_libraries(src_probe PRIVATE PkgConfig::GST_APP m audcap_test_warnings)
set_target_properties(src_probe PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)

add_dependencies(audcap_gstreamer_tests audcap_gst src_probe)
target_compile_definitions(audcap_gstreamer_tests PRIVATE
  AUDCAP_GST_PLUGIN_DIR="$<TARGET_FILE_DIR:audcap_gst>"
  AUDCAP_GST_SYSTEM_PLUGIN_DIR="${GST_SYSTEM_PLUGIN_DIR}"
  AUDCAP_SRC_PROBE_PATH="$<TARGET_FILE:src_probe>"
  AUDCAP_ALSA_BUILD_CONF="$<TARGET_PROPERTY:audcap_alsa,AUDCAP_BUILD_CONF>"
  AUDCAP_CMAKE_COMMAND="${CMAKE_COMMAND}" AUDCAP_BUILD_DIR="${PROJECT_BINARY_DIR}"
  AUDCAP_TEST_INSTALL_DIR="${CMAKE_CURRENT_LIST_DIR}/../install"
  AUDCAP_INSTALL_LIBDIR="${CMAKE_INSTALL_LIBDIR}")

# Under a sanitizer the system's programs run with the sanitizer's runtime preloaded.
audcap_client_sanitizer(audcap_gstreamer_tests)
