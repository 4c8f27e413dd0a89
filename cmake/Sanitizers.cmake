# AddressSanitizer and UndefinedBehaviorSanitizer for the whole tree (TM_SANITIZE), and what the
# tests need to run under them.
#   TM_SANITIZER_TEST_ENV      the runtime options every test runs with: leaks reported, any
#                              undefined behaviour fatal, third-party findings suppressed;
#   TM_SANITIZER_PRELOAD       the runtimes, for programs of the system that load our libraries;
#   TM_SANITIZER_TIME_FACTOR   how much longer a test may take than in a plain build;
#   tm_without_sanitizers(t)   for what is preloaded into programs of the system.
set(TM_SANITIZER_TEST_ENV "")
set(TM_SANITIZER_PRELOAD "")
set(TM_SANITIZER_TIME_FACTOR 1)

if(TM_SANITIZE)
    # -O1 (after the build type's level, so it wins): the sanitizers' usual level, with stacks
    # closer to the source and half the compile time of -O2.
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -O1)
    # The driver links the runtimes with --no-as-needed and leaves it on: turn it back, or every
    # program names the libraries of all it links, and the SOAP library then wants the generated
    # code in programs that never call the service.
    add_link_options(-fsanitize=address,undefined -Wl,--as-needed)

    # allocator_may_return_null: an allocation larger than the machine fails as it does in a plain
    # build (the SOAP library asks for what an answer announces, and copes with no), instead of
    # ending the program.
    set(suppressions ${CMAKE_SOURCE_DIR}/cmake/sanitizer-suppressions)
    set(TM_SANITIZER_TEST_ENV
        "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:allocator_may_return_null=1"
        "LSAN_OPTIONS=suppressions=${suppressions}/leaks.txt:print_suppressions=0"
        "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=${suppressions}/undefined.txt")

    # A program that is not built with AddressSanitizer can load a library that is only when the
    # runtime is loaded first.
    foreach(runtime IN ITEMS libasan.so libubsan.so)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        get_filename_component(path "${path}" REALPATH)
        if(NOT EXISTS "${path}")
            message(FATAL_ERROR "TM_SANITIZE: the compiler has no ${runtime}")
        endif()
        list(APPEND TM_SANITIZER_PRELOAD "${path}")
    endforeach()
    string(REPLACE ";" ":" TM_SANITIZER_PRELOAD "${TM_SANITIZER_PRELOAD}")

    set(TM_SANITIZER_TIME_FACTOR 3)
endif()

# A library preloaded into programs of the system (which are not built with the sanitizers) must
# not need the runtime itself.
function(tm_without_sanitizers target)
    if(TM_SANITIZE OR TM_FUZZ)
        target_compile_options(${target} PRIVATE -fno-sanitize=all)
        target_link_options(${target} PRIVATE -fno-sanitize=all)
    endif()
endfunction()

# tm_run_with_sanitizer_runtime(TESTS <test>... PROGRAMS <program>...)
# These tests run programs of the system that load one of our libraries: they find them through
# wrappers, first on their PATH, that load the runtime first. The programs are built without frame
# pointers, so leak reports take the slow, whole stacks that the suppressions can match.
function(tm_run_with_sanitizer_runtime)
    if(NOT TM_SANITIZE)
        return()
    endif()
    cmake_parse_arguments(S "" "" "TESTS;PROGRAMS" ${ARGN})
    set(dir ${CMAKE_BINARY_DIR}/sanitizer-runtime-first)
    foreach(program IN LISTS S_PROGRAMS)
        find_program(TM_SYSTEM_${program} ${program} REQUIRED)
        set(real ${TM_SYSTEM_${program}})
        file(CONFIGURE OUTPUT ${dir}/${program} @ONLY CONTENT [[#!/bin/sh
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0" \
LD_PRELOAD="@TM_SANITIZER_PRELOAD@${LD_PRELOAD:+:$LD_PRELOAD}" exec "@real@" "$@"
]])
        file(CHMOD ${dir}/${program} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
             GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()
    set_property(TEST ${S_TESTS} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                 "PATH=path_list_prepend:${dir}")
endfunction()
