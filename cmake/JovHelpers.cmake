# Shared build conventions: warnings, sanitizers, and the test/benchmark helpers every
# library uses.

option(JOV_WERROR "Treat warnings in our code as errors (on in every preset, so in CI)" OFF)
set(JOV_WARNINGS -Wall -Wextra)
# clang 19 with libstdc++ 12 in C++23 reports the library's own call of the deprecated
# std::get_temporary_buffer inside std::stable_sort at every use of it. g++ still reports
# deprecated calls of ours, so nothing goes unseen.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND JOV_WARNINGS -Wno-deprecated-declarations)
endif()
# g++ 12 at -O3 (the development and release trees) reports -Wrestrict inside libstdc++'s
# inlined string concatenation ("(" + std::string(...)) with impossible sizes; the fault is
# the compiler's (fixed in g++ 13), and -O2 and -O1 builds of the same code do not report it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND JOV_WARNINGS $<$<CONFIG:Release,RelWithDebInfo>:-Wno-restrict>)
endif()
if(JOV_WERROR)
  list(APPEND JOV_WARNINGS -Werror)
endif()

# g++ collects its own garbage each time its heap has doubled since the last collection, and
# a unit of ours (a unity unit of Asio coroutines and their templates) keeps most of what it
# allocates to the end, so each collection walks a heap it can hardly shrink: a tenth of
# such a unit's compile time. No collection runs before the heap reaches 4 GB (the first one
# otherwise runs at 128 MB), and after one, none until it has grown fivefold: the same code,
# for about a tenth more peak memory (2.65 GB instead of 2.46 for the largest test unit).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-expand=400 --param=ggc-min-heapsize=4194304)
endif()

# The programs of the tests labelled "unit" are collected in `unit_tests`, which the
# AddressSanitizer preset builds instead of the whole tree; those labelled "tsan" also in
# `tsan_tests`, which the ThreadSanitizer preset builds. A program that a test starts
# beside its own is a dependency of the test program (add_dependencies), so it comes along.
if(NOT TARGET tsan_tests)
  add_custom_target(tsan_tests)
endif()
if(NOT TARGET unit_tests)
  add_custom_target(unit_tests)
endif()

# Programs link with lld when it is installed: a test program that takes the default linker
# half a minute links in a few seconds. With split debug info, GCC 12 always writes name
# tables into each object (-gno-pubnames does not stop it); lld folds them into one index,
# so each program is a third of the size.
option(JOV_USE_LLD "Link with lld when it is installed" ON)
if(JOV_USE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld JOV_HAVE_LLD)
  if(JOV_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
    string(TOUPPER "${CMAKE_BUILD_TYPE}" jov_build_type)
    if("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${jov_build_type}}" MATCHES "-gsplit-dwarf")
      add_link_options(-Wl,--gdb-index)
    endif()
  endif()
endif()

if(JOV_SANITIZE)
  add_compile_options(-fsanitize=${JOV_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${JOV_SANITIZE})
  # Sanitizer instrumentation makes GCC 12 report -Wmaybe-uninitialized inside the
  # standard library's variant and optional moves where no read of uninitialised memory
  # exists (the sanitizers would catch one at run time).
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  if(JOV_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
    # Beside AddressSanitizer, four of the undefined-behaviour checks add a quarter to the
    # compile time for what the address checks already catch: an access past an object's
    # size (object-size), or through a pointer whose arithmetic wrapped around the address
    # space (pointer-overflow; it then points outside every object of the program), meets
    # a redzone or unmapped memory; a null dereference (null) faults and is reported with
    # its stack; and a misaligned scalar access (alignment) is harmless on x86-64, while a
    # misaligned vector access faults, reported the same way.
    if(JOV_SANITIZE MATCHES "address")
      add_compile_options(-fno-sanitize=alignment,null,object-size,pointer-overflow)
      add_link_options(-fno-sanitize=alignment,null,object-size,pointer-overflow)
    endif()
  endif()
  # g++ checks each memory access inline by default; a call into the runtime per access
  # checks the same, and a unit compiles in about 14% less time. Code whose tests spend
  # their time in tight loops over memory (the crypto library's arithmetic, whose RSA tests
  # ran 6.5 times as long with calls) adds JOV_INLINE_ASAN_CHECKS to keep the checks inline.
  if(JOV_SANITIZE MATCHES "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(--param=asan-instrumentation-with-call-threshold=0)
    set(JOV_INLINE_ASAN_CHECKS --param=asan-instrumentation-with-call-threshold=7000)
  endif()
endif()

# Adds every immediate child folder of the current source folder that has a
# CMakeLists.txt, in name order.
function(jov_add_child_folders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# jov_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library with public headers in include/ and our warnings on.
function(jov_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(${name} PRIVATE ${JOV_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

option(JOV_TESTS_BY_SHARD
  "Register each test program as a few processes that share its cases out, not one process per case"
  OFF)
set(JOV_CASES_PER_SHARD 25 CACHE STRING "Cases per process when JOV_TESTS_BY_SHARD is on")
set(JOV_TEST_SHARDS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/jov_test_shards.cmake)

# jov_register_gtest(PROGRAM [CASES_APART] [SUFFIX s] [LABELS ...] [ENV ...] [EXTRA_ARGS ...])
# Registers the cases of a GoogleTest program with ctest, labelled "unit" plus LABELS, with
# the ENV variables set and EXTRA_ARGS passed; SUFFIX tells apart the registrations of one
# program (a second run under other settings). Case by case by default, so a failure names
# its case; with JOV_TESTS_BY_SHARD (the sanitizer presets, where starting an instrumented
# program costs more than most cases) as shards of JOV_CASES_PER_SHARD cases. CASES_APART
# keeps a program case by case everywhere: its cases need a process each (they test what a
# process does once).
function(jov_register_gtest program)
  cmake_parse_arguments(ARG "CASES_APART" "SUFFIX" "LABELS;ENV;EXTRA_ARGS" ${ARGN})
  set(id ${program}${ARG_SUFFIX})
  string(MAKE_C_IDENTIFIER "${id}" var)
  set(labels unit ${ARG_LABELS})
  if(NOT JOV_TESTS_BY_SHARD OR ARG_CASES_APART)
    include(GoogleTest)
    gtest_discover_tests(${program} TEST_SUFFIX "${ARG_SUFFIX}" TEST_LIST ${var}_TESTS
                         EXTRA_ARGS ${ARG_EXTRA_ARGS} DISCOVERY_TIMEOUT 60)
    # The discovery script flattens list-valued PROPERTIES ("unit;tsan" would become the
    # label "unit" plus a stray property), so labels and environment are set by a
    # second test include file that runs after the discovered tests are defined.
    set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${id}_properties.cmake)
    file(WRITE ${props_file}
      "foreach(test_name IN LISTS ${var}_TESTS)\n"
      "  set_tests_properties(\"\${test_name}\" PROPERTIES LABELS [==[${labels}]==] ENVIRONMENT [==[${ARG_ENV}]==])\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
    return()
  endif()
  set(shards_file ${CMAKE_CURRENT_BINARY_DIR}/${id}_shards.cmake)
  string(REPLACE ";" "@@" labels_arg "${labels}")
  string(REPLACE ";" "@@" env_arg "${ARG_ENV}")
  string(REPLACE ";" "@@" extra_arg "${ARG_EXTRA_ARGS}")
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${program}> -D NAME=${id}
            -D OUT=${shards_file} -D PER_SHARD=${JOV_CASES_PER_SHARD}
            -D LABELS=${labels_arg} -D ENV=${env_arg} -D EXTRA_ARGS=${extra_arg}
            -P ${JOV_TEST_SHARDS_SCRIPT}
    BYPRODUCTS ${shards_file}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${id}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${shards_file}]==])\n"
    "  include([==[${shards_file}]==])\n"
    "else()\n"
    "  add_test([==[${id}_NOT_BUILT]==] [==[${id}_NOT_BUILT]==])\n"
    "  set_tests_properties([==[${id}_NOT_BUILT]==] PROPERTIES LABELS [==[${labels}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# The test programs' own code carries no debug information in the optimised and the
# sanitizer trees: GoogleTest reports a failure's file and line from its macros, and a
# sanitizer's report names the test's functions from the symbol table, while the frames of
# the libraries under test, where the faults it reports lie, keep their line tables. Line
# tables cost a test unit a tenth of its compile time (8-11% under AddressSanitizer). A
# Debug tree without sanitizers keeps line tables (-g1) in test code; turn
# JOV_TEST_FULL_DEBUG_INFO on to step through a test's code in a debugger.
option(JOV_TEST_FULL_DEBUG_INFO "Full debug information in test programs" OFF)
set(JOV_TEST_COMPILE_OPTIONS ${JOV_WARNINGS})
if(JOV_TEST_FULL_DEBUG_INFO)
  list(APPEND JOV_TEST_COMPILE_OPTIONS -g)
elseif(JOV_SANITIZE)
  list(APPEND JOV_TEST_COMPILE_OPTIONS -g0)
else()
  list(APPEND JOV_TEST_COMPILE_OPTIONS $<$<CONFIG:Debug>:-g1> $<$<CONFIG:RelWithDebInfo,Release>:-g0>)
endif()
# Under AddressSanitizer + UndefinedBehaviorSanitizer the test programs' own code (the
# test bodies, GoogleTest's macros and the templates they instantiate) keeps the address
# checks of its heap, stack and globals but not the undefined-behaviour checks, nor the
# poisoning of each local's scope as it ends: together they cost a test unit a quarter
# and more of its compile time, and they check the test's own arithmetic and frames; the
# libraries under test keep every check. A test program that compiles library code into
# itself (the crypto tests run the kernels over an emulation of their instructions) adds
# JOV_TEST_FULL_CHECKS after the test options to check its code as the library's, and
# does without the shared precompiled header (its inline functions were parsed without the
# scope checks, which must agree across a program's units).
set(JOV_TEST_FULL_CHECKS "")
if(JOV_SANITIZE MATCHES "address" AND JOV_SANITIZE MATCHES "undefined"
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND JOV_TEST_COMPILE_OPTIONS -fno-sanitize=undefined
       -fno-sanitize-address-use-after-scope)
  # (The same exclusions as the tree's, in another order: CMake drops a repeated option.)
  set(JOV_TEST_FULL_CHECKS -fsanitize=undefined -fsanitize-address-use-after-scope
      -fno-sanitize=pointer-overflow,object-size,null,alignment)
endif()
# In an optimised build the test programs' own code is compiled with -Og: what they test is
# the libraries, which keep the build's -O3, and a test unit (GoogleTest's macros and the
# coroutine and Asio templates a test instantiates) compiles in about 40% less time at -Og.
# The sanitizer builds, which run the same tests, use -Og throughout.
option(JOV_TEST_OPTIMISE "Compile test programs at the build's own optimisation level" OFF)
if(NOT JOV_TEST_OPTIMISE)
  list(APPEND JOV_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
endif()

# Every test program reuses one precompiled header of GoogleTest and the standard headers
# most tests include, built once per tree by the object library `jov_test_pch` (it has no
# code of its own). Its compile flags must match the test programs' for the compiler to
# accept the header (-Winvalid-pch, an error under JOV_WERROR), so it is position
# independent the way an executable is. ccache caches units that use it only with
# CCACHE_SLOPPINESS=pch_defines,time_macros (scripts/test sets it).
option(JOV_TEST_PCH "Compile test programs with a shared precompiled header" ON)
function(jov_use_test_pch target)
  if(NOT JOV_TEST_PCH)
    return()
  endif()
  if(NOT TARGET jov_test_pch)
    add_library(jov_test_pch OBJECT ${JOV_TEST_PCH_SOURCE})
    set_target_properties(jov_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(jov_test_pch PRIVATE ${JOV_TEST_COMPILE_OPTIONS} -fPIE)
    target_link_libraries(jov_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(jov_test_pch PRIVATE
      <gtest/gtest.h> <gmock/gmock.h>
      <algorithm> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <filesystem> <fstream>
      <functional> <map> <memory> <mutex> <optional> <sstream> <string> <thread> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM jov_test_pch)
endfunction()
set(JOV_TEST_PCH_SOURCE ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)

# Libraries and programs compile as unity builds: a target's C++ sources are joined into
# units of up to JOV_UNITY_BATCH files, so the headers they share are read, and the
# templates they share compiled, once per unit rather than once per file; that cuts the
# compile time of a test program by about two thirds and of a library by about half. Each
# source must therefore keep to names that cannot clash with a neighbour's in the same
# target (a helper the same in several files is defined once in a header they share). A
# source whose code cannot share a unit (code that a compiler flag or a foreign header
# rewrites) is kept apart with SKIP_UNITY_BUILD_INCLUSION, a target with UNITY_BUILD OFF.
# Turn JOV_UNITY off to compile file by file while working on one file.
#
# The units are written by jov_make_unity_builds() rather than by CMake's own unity
# builds, which include each source by its absolute path: a unit's text would then differ
# from one checkout to the next, and the compiler cache would miss every unit of a fresh
# clone. Ours name each source from the top of the source tree, found through -iquote, so
# a clone anywhere hits the cache. Generated sources compile on their own.
option(JOV_UNITY "Compile libraries and programs as unity builds" ON)
# 16 rather than 8: a target of 9 to 16 sources is one unit, not two, and the trees compile
# about 4% less (docs/notes/build.md); two cores gain nothing from more, smaller units.
set(JOV_UNITY_BATCH 16 CACHE STRING "Sources per unity unit")
# Marks targets for jov_make_unity_builds(); CMake's own unity build stays off for them.
set(CMAKE_UNITY_BUILD ${JOV_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${JOV_UNITY_BATCH})
if(JOV_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # In a unity unit the sources are included files, so g++ takes their types in an
  # anonymous namespace for a header's and warns at each template that holds one. And with
  # a neighbour's code inlined beside it, g++ 12 reports -Wmaybe-uninitialized in the
  # standard library's moves of variants, optionals and coroutine frames where no read of
  # uninitialised memory exists (fixed in later releases; the sanitizer builds, which run
  # the tests, would catch a real one).
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
endif()

# Turns the C++ sources of every target whose UNITY_BUILD is on into units of our own (see
# above); called once, after every target is defined.
function(jov_make_unity_builds)
  if(NOT JOV_UNITY)
    return()
  endif()
  jov_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(unity ${target} UNITY_BUILD)
    if(NOT unity)
      continue()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(binary_dir ${target} BINARY_DIR)
    set(joined "")
    set(joined_generated "")
    set(names "")
    set(generated_names "")
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.(cpp|cc|cxx)$" OR source MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${path} NORMALIZE generated)
      cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${path} NORMALIZE ours)
      set(apart FALSE)
      if(NOT ours AND NOT generated)
        set(apart TRUE)
      endif()
      foreach(property IN ITEMS SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY COMPILE_OPTIONS
                                COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
        get_source_file_property(value ${source} TARGET_DIRECTORY ${target} ${property})
        if(value)
          set(apart TRUE)
        endif()
      endforeach()
      if(apart)
        continue()
      endif()
      if(generated)
        list(APPEND joined_generated ${source})
        cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${CMAKE_BINARY_DIR} OUTPUT_VARIABLE name)
        list(APPEND generated_names ${name})
      else()
        list(APPEND joined ${source})
        cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE name)
        list(APPEND names ${name})
      endif()
    endforeach()
    jov_write_unity_units(${binary_dir}/jov_unity/${target} "${names}" units)
    jov_write_unity_units(${binary_dir}/jov_unity/${target}_generated "${generated_names}"
                          generated_units)
    if(units)
      list(REMOVE_ITEM sources ${joined})
      target_compile_options(${target} PRIVATE "SHELL:-iquote ${CMAKE_SOURCE_DIR}")
    endif()
    if(generated_units)
      # A generated source stays among the target's sources, as a header, so that the
      # command that writes it still runs before the target compiles.
      set_source_files_properties(${joined_generated} TARGET_DIRECTORY ${target}
                                  PROPERTIES HEADER_FILE_ONLY ON)
      target_compile_options(${target} PRIVATE "SHELL:-iquote ${CMAKE_BINARY_DIR}")
    endif()
    set_property(TARGET ${target} PROPERTY SOURCES ${sources} ${units} ${generated_units})
  endforeach()
endfunction()

# Writes the sources NAMES (paths from an -iquote folder) into units PREFIX_0.cxx,
# PREFIX_1.cxx, ... of up to JOV_UNITY_BATCH sources each and sets OUT to their paths; a
# single source gets no unit and OUT is empty.
function(jov_write_unity_units prefix names out)
  set(units "")
  list(LENGTH names count)
  if(count GREATER 1)
    set(text "")
    set(in_unit 0)
    foreach(name IN LISTS names)
      string(APPEND text "#include \"${name}\"\n")
      math(EXPR in_unit "${in_unit} + 1")
      list(LENGTH units n)
      math(EXPR seen "${n} * ${JOV_UNITY_BATCH} + ${in_unit}")
      if(in_unit EQUAL JOV_UNITY_BATCH OR seen EQUAL count)
        set(unit ${prefix}_${n}.cxx)
        file(CONFIGURE OUTPUT ${unit} CONTENT "${text}")
        list(APPEND units ${unit})
        set(text "")
        set(in_unit 0)
      endif()
    endforeach()
  endif()
  set(${out} ${units} PARENT_SCOPE)
endfunction()

# jov_test_code(TARGET ...)
# Compiles targets that only the tests build (a jov_test program, a GUI test program, a
# program that a test starts, a library of test fixtures) the way a test program's own code
# compiles (JOV_TEST_COMPILE_OPTIONS, with our warnings), and keeps them out of
# jov_optimise_unmeasured(). A library of the tests that a benchmark names in its DEPS (a
# test server the benchmark runs against) is measured code and keeps the build's level.
function(jov_test_code)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE ${JOV_TEST_COMPILE_OPTIONS})
    set_target_properties(${target} PROPERTIES JOV_TEST_CODE ON)
  endforeach()
endfunction()

# jov_test(NAME [CASES_APART] SOURCES ... [DEPS ...] [LABELS ...] [ENV ...])
# A GoogleTest executable whose cases are registered with ctest (see jov_register_gtest).
# Every test carries the "unit" label (run under the sanitizer presets) plus any LABELS.
function(jov_test name)
  cmake_parse_arguments(ARG "CASES_APART" "" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  set(apart "")
  if(ARG_CASES_APART)
    set(apart CASES_APART)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  jov_test_code(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  jov_use_test_pch(${name})
  jov_register_gtest(${name} ${apart} LABELS ${ARG_LABELS} ENV ${ARG_ENV})
  add_dependencies(unit_tests ${name})
  if("tsan" IN_LIST ARG_LABELS)
    add_dependencies(tsan_tests ${name})
  endif()
endfunction()

# Where the GUI tests and the black-box tests keep their screenshots and display logs.
set(JOV_ARTEFACTS_DIR ${CMAKE_BINARY_DIR}/artefacts)

# jov_build_paths(TARGET NAME PATH [NAME PATH ...])
# Gives TARGET's code the paths of the checkout and the build tree it reads (a page, a
# script, a program it starts) as constants `const char* build_paths::NAME`, declared in
# "build_paths.hpp". PATH may be a generator expression ($<TARGET_FILE:program>); once per
# target. Such paths are never compile definitions: ccache makes the paths of -I and of the
# source relative to CCACHE_BASEDIR, but not a path inside a -D value, so every unit of the
# target would miss the cache in a clone in another folder. The header declares names only;
# the values are defined in a generated source that compiles on its own, the one unit of
# the target that such a clone compiles again (a few milliseconds).
function(jov_build_paths target)
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "jov_build_paths(${target}): expected NAME PATH pairs, got: ${ARGN}")
  endif()
  set(declarations "")
  set(definitions "")
  while(pairs)
    list(POP_FRONT pairs name path)
    string(APPEND declarations "extern const char* const ${name};\n")
    string(APPEND definitions "const char* const ${name} = R\"path(${path})path\";\n")
  endwhile()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/jov_build_paths/${target})
  set(intro "// Written by jov_build_paths() (cmake/JovHelpers.cmake) for ${target}.\n")
  file(GENERATE OUTPUT ${dir}/build_paths.hpp CONTENT
       "${intro}#pragma once\n\nnamespace build_paths {\n${declarations}}  // namespace build_paths\n")
  file(GENERATE OUTPUT ${dir}/build_paths.cpp CONTENT
       "${intro}#include \"build_paths.hpp\"\n\nnamespace build_paths {\n${definitions}}  // namespace build_paths\n")
  target_sources(${target} PRIVATE ${dir}/build_paths.cpp)
  # Never in a unity unit, whose cache key the paths would then be part of; and without the
  # tests' precompiled header, which it has no use for.
  set_source_files_properties(${dir}/build_paths.cpp TARGET_DIRECTORY ${target} PROPERTIES
                              GENERATED ON SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# jov_benchmark(NAME SOURCES ... [DEPS ...] [ARGS ...] [ENV_RUNS suffix env ...])
# A Google Benchmark program. ctest runs it once with a tiny time budget (label
# "bench"), and ARGS, so that every benchmark is known to build and run; real figures come
# from running the program by hand on a release build. Each ENV_RUNS pair adds one more
# such run, NAME.suffix, with the environment setting env (VAR=value), e.g. a capability
# mask that makes both sides of a comparison run their fallback kernels.
function(jov_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;ARGS;ENV_RUNS" ${ARGN})
  # Recorded whether or not the benchmarks are built, so that every tree compiles the
  # libraries at the same level (the release tree takes its objects from the cache).
  set_property(GLOBAL APPEND PROPERTY JOV_MEASURED_TARGETS ${ARG_DEPS})
  if(NOT JOV_BUILD_BENCHMARKS)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${JOV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.01 ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS "bench")
  while(ARG_ENV_RUNS)
    list(POP_FRONT ARG_ENV_RUNS suffix env)
    add_test(NAME ${name}.${suffix} COMMAND ${name} --benchmark_min_time=0.01 ${ARG_ARGS})
    set_tests_properties(${name}.${suffix} PROPERTIES LABELS "bench" ENVIRONMENT "${env}")
  endwhile()
endfunction()

# jov_fuzzer(NAME SOURCES ... CORPUS dir [DEPS ...] [INSTRUMENT ...] [REPLAY source]
#            [MIN_SEEDS n])
# A libFuzzer target whose SOURCES define LLVMFuzzerTestOneInput. Its committed CORPUS
# replays in every build as the unit test "NAME.EverySeedRunsCleanly" (program
# NAME_corpus_test; REPLAY replaces the shared replay program, MIN_SEEDS is the least
# number of seeds it expects, default 1). With JOV_BUILD_FUZZERS the libFuzzer program
# NAME joins the `fuzzers` target and a short bounded run from the seeds becomes the ctest
# test NAME_run (label "fuzz"); the INSTRUMENT libraries get coverage instrumentation so
# that the fuzzer can steer into them.
set(JOV_FUZZ_REPLAY_SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus_replay.cpp)
# fuzz_check.hpp: the CHECK(cond, input) of the fuzz targets.
set(JOV_FUZZ_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR})
function(jov_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;REPLAY;MIN_SEEDS" "SOURCES;DEPS;INSTRUMENT" ${ARGN})
  if(NOT ARG_CORPUS)
    message(FATAL_ERROR "jov_fuzzer(${name}): CORPUS is required")
  endif()
  if(NOT ARG_REPLAY)
    set(ARG_REPLAY ${JOV_FUZZ_REPLAY_SOURCE})
  endif()
  if(NOT ARG_MIN_SEEDS)
    set(ARG_MIN_SEEDS 1)
  endif()

  jov_test(${name}_corpus_test
    SOURCES ${ARG_REPLAY} ${ARG_SOURCES}
    DEPS ${ARG_DEPS}
    ENV JOV_FUZZ_CORPUS=${ARG_CORPUS})
  # Each replay is its own ctest test "<NAME>.EverySeedRunsCleanly".
  target_compile_definitions(${name}_corpus_test PRIVATE JOV_FUZZ_SUITE=${name} JOV_FUZZ_MIN_SEEDS=${ARG_MIN_SEEDS})
  target_include_directories(${name}_corpus_test PRIVATE ${JOV_FUZZ_SUPPORT_DIR})

  if(NOT JOV_BUILD_FUZZERS)
    return()
  endif()
  foreach(lib IN LISTS ARG_INSTRUMENT)
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${JOV_WARNINGS} -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${JOV_FUZZ_SUPPORT_DIR})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})

  # New inputs go to the build tree, never into the committed corpus.
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus-work)
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}_run
           COMMAND ${name} -max_total_time=5 -rss_limit_mb=2048 -timeout=10 ${work} ${ARG_CORPUS})
  set_tests_properties(${name}_run PROPERTIES LABELS "fuzz")
endfunction()

# The optimised trees compile at -O3, which a benchmark's figures depend on; code that no
# benchmark measures compiles at -O2, the level most distributions build with, in a tenth
# less time. Measured are the libraries a jov_benchmark() names in its DEPS (the modules of
# an umbrella such as tazu_lc with it) and the benchmarks themselves; the crypto library's
# folder keeps -O3 throughout (its constant-time checks examine the code as it is compiled),
# and test code (jov_test_code) keeps its -Og. Called once, after every target is defined.
function(jov_optimise_unmeasured)
  get_property(named GLOBAL PROPERTY JOV_MEASURED_TARGETS)
  set(measured "")
  foreach(item IN LISTS named)
    if(NOT TARGET ${item})
      continue()
    endif()
    get_target_property(type ${item} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(parts ${item} INTERFACE_LINK_LIBRARIES)
      jov_link_targets("${parts}" parts)
      list(APPEND measured ${parts})
    else()
      list(APPEND measured ${item})
    endif()
  endforeach()
  jov_collect_targets(${CMAKE_SOURCE_DIR} targets)
  cmake_path(APPEND CMAKE_SOURCE_DIR bench OUTPUT_VARIABLE bench_dir)
  cmake_path(APPEND CMAKE_SOURCE_DIR tazu-lc OUTPUT_VARIABLE crypto_dir)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(test ${target} JOV_TEST_CODE)
    get_target_property(source_dir ${target} SOURCE_DIR)
    cmake_path(IS_PREFIX bench_dir ${source_dir} NORMALIZE in_bench)
    cmake_path(IS_PREFIX crypto_dir ${source_dir} NORMALIZE in_crypto)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$"
       OR test OR in_bench OR in_crypto OR target IN_LIST measured)
      continue()
    endif()
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O2>)
  endforeach()
endfunction()
