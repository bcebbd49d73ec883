# brx_add_tests(<name> SOURCES ... LIBS ...): one GoogleTest executable per subsystem.
function(brx_add_tests name)
  if(NOT BRX_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
    brx_test_paths)
  # BRX_BUILD_DIR, BRX_STAGE_DIR and the other tree paths come from the build folder at run time,
  # not from -D: a path compiled in would make every clone miss the compiler cache.
  target_compile_options(${name} PRIVATE -include testing/paths/test_paths.h)
  # A test program's own files are compiled for speed of the build, the code under test keeps its
  # tree's flags: -O0 with line tables in the plain tree (a test file heavy with GoogleTest and
  # json templates compiles in about half the time of -O2 -g; the tests wait for the simulators
  # rather than compute). The sanitizer trees compile everything at -O0 already. The flags come
  # after the build type's, so they win.
  if(NOT BRX_SANITIZE AND NOT BRX_TSAN AND NOT BRX_FUZZ AND NOT BRX_FULL_DEBUG_INFO)
    target_compile_options(${name} PRIVATE -O0 -g1)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# brx_add_bundle(<target> NAME <bundle name> PLIST <Info.plist template> [RESOURCES files...])
# Lays the shared library out as <stage>/<NAME>.bundle/Contents/{Info.plist,Linux/,Resources/}.
function(brx_add_bundle target)
  cmake_parse_arguments(B "" "NAME;PLIST;PARENT" "RESOURCES" ${ARGN})
  if(B_PARENT)
    set(dir "${B_PARENT}/${B_NAME}.bundle")
  else()
    set(dir "${BRX_STAGE_DIR}/${B_NAME}.bundle")
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".so" OUTPUT_NAME ${B_NAME}
    LIBRARY_OUTPUT_DIRECTORY "${dir}/Contents/Linux")
  set(BRX_BUNDLE_VERSION ${PROJECT_VERSION})
  set(BRX_BUNDLE_EXE "${B_NAME}.so")
  configure_file(${B_PLIST} "${dir}/Contents/Info.plist" @ONLY)
  foreach(res ${B_RESOURCES})
    get_filename_component(fname ${res} NAME)
    configure_file(${res} "${dir}/Contents/Resources/${fname}" COPYONLY)
  endforeach()
  set_property(TARGET ${target} PROPERTY BRX_BUNDLE_DIR "${dir}")
endfunction()

# brx_stage_app_plist(NAME <app name> PLIST <Info.plist template> [RESOURCES files...])
# Stages <stage>/<NAME>.app/Contents/Info.plist (and Contents/Resources/) from the template; the
# template sees @BRX_BUNDLE_VERSION@, @BRX_BUNDLE_EXE@ (= NAME) and every BRX_PLIST_* variable.
function(brx_stage_app_plist)
  cmake_parse_arguments(A "" "NAME;PLIST" "RESOURCES" ${ARGN})
  set(dir "${BRX_STAGE_DIR}/${A_NAME}.app")
  set(BRX_BUNDLE_VERSION ${PROJECT_VERSION})
  set(BRX_BUNDLE_EXE "${A_NAME}")
  configure_file(${A_PLIST} "${dir}/Contents/Info.plist" @ONLY)
  foreach(res ${A_RESOURCES})
    get_filename_component(fname ${res} NAME)
    configure_file(${res} "${dir}/Contents/Resources/${fname}" COPYONLY)
  endforeach()
endfunction()

# brx_app_executable(<target> NAME <app name>): the application's program, built as
# <stage>/<NAME>.app/Contents/Linux/<NAME> (the CFBundleExecutable of the staged Info.plist).
function(brx_app_executable target)
  cmake_parse_arguments(A "" "NAME" "" ${ARGN})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${A_NAME}
    RUNTIME_OUTPUT_DIRECTORY "${BRX_STAGE_DIR}/${A_NAME}.app/Contents/Linux")
endfunction()

# brx_add_fuzzer(<name> SOURCES ... LIBS ...): a libFuzzer target, built only with BRX_FUZZ.
# Fuzzers land in <build>/fuzz/ and `./run test` runs each of them briefly.
function(brx_add_fuzzer name)
  if(NOT BRX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY BRX_FUZZERS ${name})
endfunction()
