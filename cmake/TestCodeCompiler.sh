#!/bin/sh
# The compiler launcher of the test code in a g++ tree (cmake/PellionTargets.cmake,
# pellion_test_code): runs the compile command with clang++ in the place of the tree's compiler,
# behind any other launcher (ccache) that comes before it.
#   TestCodeCompiler.sh <clang++> <the tree's compiler> [<launcher>...] <the tree's compiler> <arguments...>
# The options the tree gives g++ alone (its warning workarounds) are unknown to clang, which
# would warn about them, and warnings are errors here.
set -eu
clang=$1 compiler=$2
shift 2
swapped=0
for argument do
    shift
    if [ "$swapped" -eq 0 ] && [ "$argument" = "$compiler" ]; then
        set -- "$@" "$clang"
        swapped=1
    else
        set -- "$@" "$argument"
    fi
done
exec "$@" -Wno-unknown-warning-option
