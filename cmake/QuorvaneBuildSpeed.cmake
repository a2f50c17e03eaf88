# Speed of a cold build, as CI makes one: the test programs and the resources.
#
# Each test program is hundreds of small files that all parse GoogleTest and the
# library's headers and all compile the same templates (GoogleTest's assertions,
# the containers) again. With QV_UNITY_TESTS (CI turns it on) CMake compiles them
# in batches of QV_UNITY_BATCH files, one translation unit each (a unity build):
# the headers are read and the shared templates compiled once a batch, which
# roughly halves a cold build of the tests on two cores. It stays off for
# everyday builds, where an edit to one test file would recompile its batch.
#
# Test files give their helpers short names in anonymous namespaces (Pixel, kW,
# Bytes, HavePillow ...), and many files reuse one. So that no file of a batch
# meets another's names, each is wrapped in a namespace of its own; the headers
# it includes are read first, outside any wrapper, from a header made here of
# every include of the program's test files. A file that defines what a header
# declares (a helper's .cpp) cannot be wrapped: only *_test.cpp files join
# batches, and a test file that must not (it declares a library function itself,
# say) sets SKIP_UNITY_BUILD_INCLUSION.
option(QV_UNITY_TESTS "Compile each test program in batches of files (unity build)" OFF)
set(QV_UNITY_BATCH 12 CACHE STRING "Test files compiled together in one batch when QV_UNITY_TESTS is on")

# Compile options of the programs CI builds only to run the tests or to see
# them build: the test programs (tests/) and the benchmarks (bench/), after the
# build type's. CI passes "-O1 -g1": what the tests spend their time in is the
# libraries, which are built as for everyone (and so shared with everyone's
# builds through ccache), while the test files' own code, compiled at -O2 with
# full debug information, took twice as long to build as at -O1 with line
# tables, which still name the function and line of a crash. Empty by default:
# the build type's flags alone. Benchmarks meant for timing are built without it.
set(QV_CHECK_FLAGS "" CACHE STRING "Compile options of the test and benchmark programs, after the build type's")
separate_arguments(QV_CHECK_OPTIONS UNIX_COMMAND "${QV_CHECK_FLAGS}")

function(qv_write_if_changed file text)
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${file} "${text}")
  endif()
endfunction()

function(qv_test_build_speed target)
  if(NOT QV_UNITY_TESTS)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  set(includes)
  set(alone)
  set(batched)
  foreach(src IN LISTS srcs)
    get_filename_component(src "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT src MATCHES "_test\\.cpp$")
      list(APPEND alone ${src})
      continue()
    endif()
    get_source_file_property(skip ${src} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      list(APPEND alone ${src})
      continue()
    endif()
    list(APPEND batched ${src})
    # A change of a test file's includes must remake the header of includes.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
    get_filename_component(dir "${src}" DIRECTORY)
    file(STRINGS "${src}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        # A header beside the test file is named by its full path, as the
        # header of includes lives in the build folder.
        if(EXISTS "${dir}/${CMAKE_MATCH_1}")
          get_filename_component(header "${dir}/${CMAKE_MATCH_1}" ABSOLUTE)
          file(RELATIVE_PATH header "${CMAKE_SOURCE_DIR}" "${header}")
          list(APPEND includes "#include \"${header}\"")
        else()
          list(APPEND includes "#include \"${CMAKE_MATCH_1}\"")
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*(<[^>]+>)")
        list(APPEND includes "#include ${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES includes)
  list(JOIN includes "\n" text)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/unity_includes)
  qv_write_if_changed(${folder}/${target}.h
    "// Every include of ${target}'s test files, read before the first of them.\n#pragma once\n${text}\n")
  # The batches are written here rather than by CMake's unity build, whose
  # files include each test file by its full path. Each batch names its files
  # from the checkout's top and the header from the build folder, both on the
  # include path, so its text is the same in any clone; the folders the tests
  # look for are named in a generated source of their own (qv_test_path), so
  # ccache shares the batches' objects between clones in other folders.
  set(batches)
  set(text "")
  set(count 0)
  list(LENGTH batched left)
  foreach(src IN LISTS batched)
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${src}")
    string(MD5 id "${rel}")
    string(APPEND text "#undef QV_UNITY_FILE\n#define QV_UNITY_FILE unity_${id}\n"
                       "#include \"${target}.h\"\nnamespace QV_UNITY_FILE {\n#include \"${rel}\"\n"
                       "}  // namespace QV_UNITY_FILE\n")
    math(EXPR count "${count} + 1")
    math(EXPR left "${left} - 1")
    if(count EQUAL QV_UNITY_BATCH OR left EQUAL 0)
      list(LENGTH batches n)
      set(batch ${folder}/${target}_batch_${n}.cpp)
      qv_write_if_changed(${batch} "// Test files of ${target} compiled as one.\n${text}")
      list(APPEND batches ${batch})
      set(text "")
      set(count 0)
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${alone} ${batches})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${folder})
  # A fixture in an anonymous namespace of an included file is not one GCC's
  # check of internal bases expects; in its own file it would raise nothing.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# The sources made from resource files (qv_embed_resource) are a hundred small
# files that each parse platform/win/resources.h for one array; with the batches
# on they compile as one file per object library, each wrapped as above (every
# one names its array kData).
function(qv_resource_build_speed target)
  if(NOT QV_UNITY_TESTS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 0
    UNITY_BUILD_UNIQUE_ID QV_UNITY_FILE
    UNITY_BUILD_CODE_BEFORE_INCLUDE "#include \"platform/win/resources.h\"\nnamespace QV_UNITY_FILE {"
    UNITY_BUILD_CODE_AFTER_INCLUDE "}  // namespace QV_UNITY_FILE")
endfunction()
