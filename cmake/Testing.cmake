include(GoogleTest)
find_program(TM_ENV_PROGRAM env REQUIRED)

# Directory that holds the simulated token module and the other testbed programs.
set(TM_TEST_ENV
    "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib"
    "QT_QPA_PLATFORM=offscreen"
    "TM_BINARY_DIR=${CMAKE_BINARY_DIR}"
    "TM_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    ${TM_SANITIZER_TEST_ENV})

# tm_add_test(<name> SOURCES ... LIBS ... [ENV VAR=value ...] [LABELS ...] [TIMEOUT s]
#             [RESOURCE_LOCK name])
# One GoogleTest program; every test case becomes its own ctest entry.
function(tm_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${TM_SANITIZER_TIME_FACTOR}")
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main
                                          tm_warnings ${T_LIBS})
    # gtest_discover_tests (CMake 3.25) keeps only the first entry of a list-valued ENVIRONMENT
    # property, so the environment is set by running each test through env(1) instead.
    set_target_properties(${name} PROPERTIES
        CROSSCOMPILING_EMULATOR "${TM_ENV_PROGRAM};${TM_TEST_ENV};${T_ENV}")
    # Test names come from the name generators alone, never from printed parameter values: a value
    # printed as raw bytes (addresses among them) would name the test differently in every run.
    gtest_discover_tests(${name}
        NO_PRETTY_VALUES
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" RESOURCE_LOCK "${T_RESOURCE_LOCK}")
endfunction()
