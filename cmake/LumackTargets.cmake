# Common compile settings for every target of the project.
add_library(lumack_options INTERFACE)
target_compile_options(lumack_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                       -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wno-missing-field-initializers)
if(LUMACK_WARNINGS_AS_ERRORS)
  target_compile_options(lumack_options INTERFACE -Werror)
endif()
if(LUMACK_SANITIZE)
  target_compile_options(lumack_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(lumack_options INTERFACE -fsanitize=address,undefined)
endif()
# The fuzzing build: every target carries libFuzzer's coverage instrumentation and the sanitizers;
# only the harnesses under fuzz/ link libFuzzer's driver (see lumack_fuzzer in fuzz/).
if(LUMACK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LUMACK_FUZZ needs clang (libFuzzer); configure with the fuzz preset")
  endif()
  # clang 14 cannot emit the `function` check's prologue data for the split parts of a coroutine
  # ("Cannot represent a difference across sections"); every other UBSan check stays on.
  target_compile_options(lumack_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-sanitize=function -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(lumack_options INTERFACE -fsanitize=address,undefined)
endif()
target_compile_definitions(lumack_options INTERFACE QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII
                           QT_NO_CAST_TO_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)

# lumack_layer(NAME SOURCES... LINKS...): one static library per layer under src/.
function(lumack_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(lumack_${name} STATIC ${ARG_SOURCES})
  target_include_directories(lumack_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(lumack_${name} PUBLIC ${ARG_LINKS} PRIVATE lumack_options)
endfunction()

# lumack_test(NAME SOURCES... LINKS... [LABELS...]): one GoogleTest executable registered with CTest.
function(lumack_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} lumack_test_support GTest::gtest GTest::gmock
                        lumack_options)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
