# Runs a command that must fail, and fail in a given way: the check of each of
# CI's guards (a configure that must stop at a CMake error naming a package, a
# case that must fail rather than skip). Words alone prove nothing, as a
# warning or a skip can print them too: the command's exit status must not be
# 0, and its output (standard output and error together) must match EXPECT, a
# CMake regular expression that names the form of the failure (CMake's
# "CMake Error at ... (message):" block, GoogleTest's "[  FAILED  ]" line).
# Otherwise the check fails, showing the status and what the command printed.
#
#   cmake -DEXPECT=<regular expression> -P expect_failure.cmake -- <command> [<argument>...]
# (after "--" CMake takes the arguments as they are, options of its own too).
if(NOT DEFINED EXPECT)
  message(FATAL_ERROR "expect_failure.cmake: EXPECT (the regular expression of the failure) is not given")
endif()
# The command is what follows the first "--".
set(command)
set(after FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after TRUE)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "expect_failure.cmake: no command to run")
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(JOIN " " shown ${command})
if(status STREQUAL "0")
  message(FATAL_ERROR "expected to fail, and ended with status 0: ${shown}\n---- what it printed\n${out}")
endif()
if(NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR "failed (status ${status}) but not as expected (${EXPECT}): ${shown}\n"
                      "---- what it printed\n${out}")
endif()
message(STATUS "failed as expected (status ${status}): ${shown}")
