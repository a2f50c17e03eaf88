# Helpers that keep the per-folder CMake files to a line each.

set(QV_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang spells the local-shadowing warning differently.
  set(QV_WARNINGS -Wall -Wextra -Wpedantic -Wshadow-uncaptured-local -Wno-unused-parameter)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
       AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12's middle end reports -Wrestrict, -Wstringop-overflow,
  # -Wstringop-overread and -Warray-bounds inside libstdc++'s own std::string,
  # std::vector and std::copy code once -O2 or -O3 inlines it into ours: known
  # false positives of that release (fixed in later ones), on paths the library
  # never takes (a vector inserting an initializer list "reads from a region of
  # size 0" at -O3). A clean Release build printed only these, so the four are
  # off for GCC 12 alone; other compilers keep them and so still find real ones.
  list(APPEND QV_WARNINGS -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds)
endif()
# A warning is an error where the developers and CI build: scripts/build turns
# QV_WERROR on when it first configures a folder, and scripts/test in CI passes
# it too, so the two share one set of flags and so ccache's entries, and a real
# warning fails the build that made it. For anyone else who configures (a
# packager's Release build, another compiler or release of one, which may warn
# where this one does not) a warning stays a warning.
option(QV_WERROR "Treat every compiler warning as an error" OFF)
if(QV_WERROR)
  list(APPEND QV_WARNINGS -Werror)
endif()

# qv_library(name [DIR folder] [EXCLUDE files...] [EXCLUDE_DIRS folders...] LINKS targets...)
# A static library of every .cpp below the folder. Headers are reached from the
# repository root ("platform/rtl/classes.h"), so an include names its layer.
# A library sees only its own folder and the folders of the libraries it links:
# its include folder is a folder of links in the build tree (layers/<name>/)
# to those source folders alone, so an include that points upwards fails to
# compile, not only to link. Without DIR the library is a group of the
# libraries it links, seeing what they see.
function(qv_library name)
  cmake_parse_arguments(A "" "DIR" "LINKS;EXCLUDE;EXCLUDE_DIRS" ${ARGN})
  set(folders ${A_DIR})
  foreach(l IN LISTS A_LINKS)
    get_property(seen GLOBAL PROPERTY QV_LAYER_FOLDERS_${l})
    list(APPEND folders ${seen})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set_property(GLOBAL PROPERTY QV_LAYER_FOLDERS_${name} ${folders})
  set_property(GLOBAL PROPERTY QV_LAYER_DIR_${name} ${A_DIR})
  set_property(GLOBAL APPEND PROPERTY QV_LAYER_LIBRARIES ${name})
  set(view ${CMAKE_BINARY_DIR}/layers/${name})
  _qv_layer_view(${view} ${folders})
  set(srcs)
  if(A_DIR)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${A_DIR}/*.cpp ${CMAKE_SOURCE_DIR}/${A_DIR}/*.c)
  endif()
  foreach(ex IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_SOURCE_DIR}/${A_DIR}/${ex})
  endforeach()
  foreach(ex IN LISTS A_EXCLUDE_DIRS)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${A_DIR}/${ex}/")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${view})
    target_compile_options(${name} PRIVATE ${QV_WARNINGS})
    target_link_libraries(${name} PUBLIC ${A_LINKS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${view})
    target_link_libraries(${name} INTERFACE ${A_LINKS})
  endif()
endfunction()

# The include folder of a library: a link to each source folder it may see,
# under the same relative path. A folder inside one already linked needs no
# link of its own (and making one would write into the source tree).
function(_qv_layer_view view)
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(folder IN LISTS ARGN)
    set(covered FALSE)
    foreach(other IN LISTS ARGN)
      string(FIND "${folder}/" "${other}/" at)
      if(at EQUAL 0 AND NOT other STREQUAL folder)
        set(covered TRUE)
      endif()
    endforeach()
    if(NOT covered)
      get_filename_component(parent ${view}/${folder} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# qv_test(name DIR folder LINKS targets... [SHARDS n])
# One GoogleTest binary per top-level folder; each of its cases is a CTest test
# of its own, listed when ctest starts (DISCOVERY_MODE PRE_TEST: a build does not
# run every binary), with the label "case". Cases whose name contains "Oracle"
# run an outside tool and carry the CTest label "oracle" too. A case that skips
# shows as skipped in CTest. The program run whole is a test as well, which
# only `ctest -C Whole` runs (qv_whole_test), in SHARDS parts side by side.
include(GoogleTest)
include(QuorvaneBuildSpeed)

# qv_case_labels(list labels)
# The CTest labels of the cases a gtest_discover_tests call listed in the
# variable named list (its TEST_LIST). The cases are known only when ctest
# lists them, and gtest_discover_tests passes one label at most, so a file
# ctest reads after the listing labels them.
function(qv_case_labels list labels)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${list}_labels.cmake)
  file(WRITE ${file} "if(${list})\n  set_tests_properties(\${${list}} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# qv_whole_test(target [FILTER gtest-filter] [ENVIRONMENT NAME=VALUE...] [WORKING_DIRECTORY folder] [COST n]
#               [SHARDS n])
# The test program run whole, every case in one process in a shuffled order,
# and the cases that fail, crash or hang there run again alone
# (tests/support/whole_run.py): the CTest test <target>_whole, labelled
# "whole". Only `ctest -C Whole` runs these, CI's road (scripts/test): each case
# runs once there, and a plain ctest runs the cases one by one as before.
# Each case has 600 s; the test's own limit only ends a runner that hangs.
# CTest starts the costliest tests first; in a fresh build it has no times of
# its own yet, and COST (the number of test files) puts the longest runs first.
# With SHARDS, a program too long for one core runs as that many whole runs
# side by side (<target>_whole_1, ...), each with its part of the cases and of
# the COST.
function(qv_whole_test target)
  cmake_parse_arguments(A "" "FILTER;WORKING_DIRECTORY;COST;SHARDS" "ENVIRONMENT" ${ARGN})
  if(NOT A_WORKING_DIRECTORY)
    set(A_WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
  if(NOT A_SHARDS)
    set(A_SHARDS 1)
  endif()
  foreach(shard RANGE 1 ${A_SHARDS})
    if(A_SHARDS EQUAL 1)
      set(test ${target}_whole)
    else()
      set(test ${target}_whole_${shard})
    endif()
    qv_whole_run_command(command ${target} FILTER "${A_FILTER}" SHARD ${shard}/${A_SHARDS})
    add_test(NAME ${test} CONFIGURATIONS Whole WORKING_DIRECTORY ${A_WORKING_DIRECTORY} COMMAND ${command})
    set_tests_properties(${test} PROPERTIES LABELS whole TIMEOUT 7200)
    if(A_COST)
      math(EXPR cost "(${A_COST} + ${A_SHARDS} - 1) / ${A_SHARDS}")
      set_tests_properties(${test} PROPERTIES COST ${cost})
    endif()
    if(A_ENVIRONMENT)
      set_tests_properties(${test} PROPERTIES ENVIRONMENT "${A_ENVIRONMENT}")
    endif()
  endforeach()
endfunction()

# qv_whole_run_command(var target [NAME name] [FILTER gtest-filter] [SHARD i/n])
# The command of a whole run of the target's cases (tests/support/whole_run.py),
# in var: its summary goes to whole-runs/ in the build folder, where CI adds
# the summaries up (whole_run_total.py). NAME tells apart runs of one program
# with different filters.
function(qv_whole_run_command var target)
  cmake_parse_arguments(A "" "NAME;FILTER;SHARD" "" ${ARGN})
  if(NOT A_NAME)
    set(A_NAME ${target})
  endif()
  if(NOT A_SHARD)
    set(A_SHARD 1/1)
  endif()
  set(summary ${A_NAME})
  if(NOT A_SHARD STREQUAL "1/1")
    string(REGEX REPLACE "/.*" "" shard ${A_SHARD})
    set(summary ${A_NAME}-${shard})
  endif()
  set(${var} ${QV_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/support/whole_run.py $<TARGET_FILE:${target}>
             --filter=${A_FILTER} --name ${A_NAME} --shard ${A_SHARD} --case-limit 600
             --summary ${CMAKE_BINARY_DIR}/whole-runs/${summary}.json PARENT_SCOPE)
endfunction()

# qv_test_path(target MACRO name value)
# A folder or program a test program looks for: MACRO stands for
# ::qv_test_paths::<name> (tests/support/test_paths.h), defined with the value
# in a small source generated for the target. The value may hold generator
# expressions ($<TARGET_FILE:...>). Only that source names the clone's folders;
# the test files' own command lines are the same in every clone, so their
# objects come from ccache in a fresh clone.
function(qv_test_path target macro name value)
  set(file ${CMAKE_BINARY_DIR}/test_paths/${target}_${name}.cpp)
  file(GENERATE OUTPUT ${file} CONTENT
    "#include \"tests/support/test_paths.h\"\nconst char qv_test_paths::${name}[] = \"${value}\";\n")
  target_sources(${target} PRIVATE ${file})
  target_compile_definitions(${target} PRIVATE ${macro}=::qv_test_paths::${name})
  get_target_property(forced ${target} QV_TEST_PATHS_INCLUDED)
  if(NOT forced)
    target_compile_options(${target} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/support/test_paths.h)
    set_property(TARGET ${target} PROPERTY QV_TEST_PATHS_INCLUDED ON)
  endif()
endfunction()
function(qv_test name)
  cmake_parse_arguments(A "" "DIR;SHARDS" "LINKS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs} ${CMAKE_SOURCE_DIR}/tests/support/ci_oracle_listener.cpp)
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LINKS} qv_test_support GTest::gtest GTest::gtest_main)
  qv_test_path(${name} QV_SOURCE_DIR kSourceDir "${CMAKE_SOURCE_DIR}")
  qv_test_path(${name} QV_FIXTURES_DIR kFixturesDir "${CMAKE_SOURCE_DIR}/tests/fixtures")
  qv_test_path(${name} QV_BINARY_DIR kBinaryDir "${CMAKE_BINARY_DIR}")
  qv_test_build_speed(${name})
  gtest_discover_tests(${name} TEST_FILTER "-*Oracle*:*oracle*" WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                       DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_cases)
  gtest_discover_tests(${name} TEST_FILTER "*Oracle*:*oracle*" WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                       DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_oracle_cases)
  qv_case_labels(${name}_cases case)
  qv_case_labels(${name}_oracle_cases "case;oracle")
  list(LENGTH srcs files)
  qv_whole_test(${name} COST ${files} SHARDS ${A_SHARDS})
endfunction()
