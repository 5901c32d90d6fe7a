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
