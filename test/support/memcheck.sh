#!/bin/sh
# Runs a program under valgrind's memcheck for the end-to-end launch tests.
#
# Quiet, so that a clean run adds nothing to the program's own output. Every memory error and
# every heap block left at exit is reported on standard error and makes the exit status 97 (not
# 1, which the launcher itself returns on failure); the one exception is the Jvm that the
# launcher keeps for later entries of main (memcheck.supp).
exec valgrind -q --error-exitcode=97 --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
    --suppressions="$(dirname "$0")/memcheck.supp" "$@"
