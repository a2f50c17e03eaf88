# A stand-in for one of CI's configure guards, for the tests of their check
# (expect_failure.cmake): with HOW=FATAL_ERROR it stops as a guard must; with
# HOW=WARNING it only warns, naming the package all the same.
message(${HOW} "CI runs the X server's tests, and a library was not found (package some-library-dev): run "
               "scripts/setup as root to install the project's packages")
