# Helpers shared by the leaf CMakeLists.txt files.

# morvalix_library(NAME name SOURCES ... [LIBS ...] [PUBLIC_LIBS ...])
# A static library whose headers are included as "folder/file.h" from the
# source root.
function(morvalix_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${A_NAME} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_LIBS})
endfunction()

# morvalix_program(NAME name SOURCES ... [LIBS ...])
# A program in build/bin; it may include "morvalix_version.h".
function(morvalix_program)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} morvalix_version)
endfunction()

# morvalix_test(NAME name LABELS label... SOURCES ... [LIBS ...]
#               [ENVIRONMENT VAR=value ...] [TIMEOUT seconds])
# A GoogleTest program in build/tests; each test case becomes a CTest test
# carrying the given labels (the subsystem, plus "interop" for tests that run
# outside peers). A test that touches files works in a temporary folder of
# its own (tests/support/temp_dir.h), never in the source tree.
function(morvalix_test)
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  set_target_properties(${A_NAME} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} morvalix_test_support GTest::gtest_main)
  target_compile_definitions(${A_NAME} PRIVATE
    MORVALIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MORVALIX_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set_property(GLOBAL APPEND PROPERTY MORVALIX_TEST_TARGETS ${A_NAME})
  gtest_discover_tests(${A_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${A_TIMEOUT})
  # List-valued properties do not survive the discovery script (several
  # labels would arrive as one label and stray property names), so they are
  # set on the discovered tests by a file of our own that ctest reads after
  # the discovered list.
  set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_properties.cmake)
  file(WRITE ${props_file}
    "foreach(t IN LISTS ${A_NAME}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${A_LABELS}\"\n"
    "                       ENVIRONMENT \"${A_ENVIRONMENT}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
endfunction()

# morvalix_fuzzer(NAME name SOURCES ... [LIBS ...] [LABELS ...] [SECONDS n])
# A libFuzzer target (fuzz builds only) and a CTest test that runs it briefly.
function(morvalix_fuzzer)
  cmake_parse_arguments(A "" "NAME;SECONDS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(MORVALIX_FUZZ_SECONDS)
    set(A_SECONDS ${MORVALIX_FUZZ_SECONDS})
  elseif(NOT A_SECONDS)
    set(A_SECONDS 60)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS})
  target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${A_NAME})
  add_test(NAME ${A_NAME}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            $<TARGET_FILE:${A_NAME}> -max_total_time=${A_SECONDS}
            -print_final_stats=1 ${corpus})
  set_tests_properties(${A_NAME} PROPERTIES
    LABELS "fuzz;${A_LABELS}" TIMEOUT ${A_SECONDS}0
    FIXTURES_REQUIRED ${A_NAME}_corpus)
  add_test(NAME ${A_NAME}_corpus COMMAND ${CMAKE_COMMAND} -E make_directory ${corpus})
  set_tests_properties(${A_NAME}_corpus PROPERTIES FIXTURES_SETUP ${A_NAME}_corpus)
endfunction()

# Parsing GoogleTest, the standard library and Qt is most of what compiling
# a test takes, so every test program reuses one precompiled header, built
# once: cmake/pch/window_test_headers.h for those that link Qt (which brings
# its own definitions and -fPIE), cmake/pch/test_headers.h for the others.
# Called once, after every test program is defined.
function(morvalix_share_test_headers)
  get_property(tests GLOBAL PROPERTY MORVALIX_TEST_TARGETS)
  if(NOT tests)
    return()
  endif()
  set(pch ${PROJECT_SOURCE_DIR}/cmake/pch)
  foreach(kind plain window)
    set(base morvalix_test_headers_${kind})
    add_executable(${base} ${pch}/pch_main.cpp)
    set_target_properties(${base} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    # The same definitions as every test program, so that the header fits.
    target_compile_definitions(${base} PRIVATE
      MORVALIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      MORVALIX_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    target_link_libraries(${base} PRIVATE GTest::gtest)
  endforeach()
  target_precompile_headers(morvalix_test_headers_plain PRIVATE ${pch}/test_headers.h)
  if(MORVALIX_GUI)
    target_link_libraries(morvalix_test_headers_window PRIVATE Qt6::Widgets)
    target_precompile_headers(morvalix_test_headers_window PRIVATE ${pch}/window_test_headers.h)
  endif()
  foreach(t IN LISTS tests)
    _mvx_links_qt(${t} qt)
    if(qt)
      target_precompile_headers(${t} REUSE_FROM morvalix_test_headers_window)
    else()
      target_precompile_headers(${t} REUSE_FROM morvalix_test_headers_plain)
    endif()
  endforeach()
endfunction()

# Whether target links Qt, directly or through the libraries it links.
function(_mvx_links_qt target out)
  set(${out} FALSE PARENT_SCOPE)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(t MATCHES "^Qt6::")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    set(props INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND props LINK_LIBRARIES)
    endif()
    foreach(p IN LISTS props)
      get_target_property(libs ${t} ${p})
      if(libs)
        foreach(l IN LISTS libs)
          string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
          list(APPEND todo ${l})
        endforeach()
      endif()
    endforeach()
  endwhile()
endfunction()
