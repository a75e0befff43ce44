# The 32-bit Windows build, included by the top-level CMakeLists.txt after the library's
# targets: the DLL's exports and import library from src/api/exports.list, a static runtime for
# every program (Wine has no compiler runtime DLLs to offer), and the checks of the DLL.
include(${PROJECT_SOURCE_DIR}/src/api/exports.cmake)  # writes AUDCAP_DEF_FILE

# The DLL exports what src/api/exports.list lists, each at its ordinal under its plain or
# decorated name, the functions of the audcap:: namespace (audcap/device.h,
# audcap/virtual_card.h) under their mangled names and those of src/api/plain_exports.list
# under their plain names, as the Linux library does. The audcap:: functions take std::
# types and are for programs built with this same compiler; with its DWARF exceptions and the
# static runtime an exception does not cross the DLL boundary, so a driver served through the
# DLL must not throw.
set(AUDCAP_DLL_DEF ${PROJECT_BINARY_DIR}/audcap-dll.def)
set(AUDCAP_IMPLIB_DEF ${PROJECT_BINARY_DIR}/audcap-implib.def)
add_custom_command(
  OUTPUT ${AUDCAP_DLL_DEF} ${AUDCAP_IMPLIB_DEF}
  COMMAND ${CMAKE_COMMAND} -DEXPORTS_CMAKE=${PROJECT_SOURCE_DIR}/src/api/exports.cmake
          -DBASE_DEF=${AUDCAP_DEF_FILE} -DNM=${CMAKE_NM}
          "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:audcap_objects>,|>"
          -DDLL_DEF=${AUDCAP_DLL_DEF} -DIMPLIB_DEF=${AUDCAP_IMPLIB_DEF}
          -P ${PROJECT_SOURCE_DIR}/cmake/win32_def.cmake
  DEPENDS $<TARGET_OBJECTS:audcap_objects> ${AUDCAP_DEF_FILE} ${AUDCAP_PLAIN_EXPORTS_LIST}
          ${PROJECT_SOURCE_DIR}/cmake/win32_def.cmake
  COMMENT "Generating the DLL's module-definition files"
  VERBATIM)
target_sources(audcap PRIVATE ${AUDCAP_DLL_DEF})
set_target_properties(audcap PROPERTIES PREFIX "" IMPORT_PREFIX "")
target_link_options(audcap PRIVATE -static)
# The import library GNU ld writes offers undecorated symbols for the standard-call exports,
# which no program compiled with audcap.h refers to: it is replaced by one that maps each
# decorated symbol to its export.
if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)
endif()
add_custom_command(TARGET audcap POST_BUILD
  COMMAND ${CMAKE_DLLTOOL} -d ${AUDCAP_IMPLIB_DEF} -D $<TARGET_FILE_NAME:audcap> -l $<TARGET_LINKER_FILE:audcap>
  VERBATIM)

add_link_options(-static)

if(AUDCAP_BUILD_TESTS)
  enable_testing()
  # Every name and ordinal of the built DLL's export table against the export list, and every
  # symbol of the import library.
  add_test(NAME dll_exports
           COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:audcap> -DIMPLIB=$<TARGET_LINKER_FILE:audcap>
                   -DOBJDUMP=${CMAKE_OBJDUMP} -DNM=${CMAKE_NM}
                   -DEXPORTS_CMAKE=${PROJECT_SOURCE_DIR}/src/api/exports.cmake
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_dll_exports.cmake)

  # The DLL loaded as an application loads it: DllMain's attach and detach, exports by ordinal
  # and name. The program does not link the library; it loads the DLL by path.
  add_executable(audcap_dll_tests ${PROJECT_SOURCE_DIR}/tests/module/win32/dll_entry_test.cpp)
  target_include_directories(audcap_dll_tests PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(audcap_dll_tests PRIVATE GTest::gtest_main audcap_test_warnings)
  target_compile_definitions(audcap_dll_tests PRIVATE AUDCAP_DLL_PATH="$<TARGET_FILE:audcap>")
  add_dependencies(audcap_dll_tests audcap)
  add_test(NAME audcap_dll_tests COMMAND audcap_dll_tests)
  set_tests_properties(audcap_dll_tests PROPERTIES TIMEOUT 300)
endif()
