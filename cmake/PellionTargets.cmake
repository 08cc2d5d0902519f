# Shared conventions for the subsystem folders.
#
# A folder's library takes every *.cpp beside its CMakeLists.txt, and its tests every
# tests/test_*.cpp, so that adding a unit never means editing a shared list.

# Every test runs through testing/run_isolated.sh, with a home, XDG folders and TMPDIR of its own,
# removed when it ends: a test run leaves nothing in the user's folders. As the emulator of
# every executable target it comes before each test that add_test() or gtest_discover_tests()
# (and the latter's listing at build time) runs by its target's name; a test with another
# command is added with pellion_add_test(). The suite fails on a test that runs without it
# (testing/tests/test_RunIsolated.sh).
set(PELLION_TEST_LAUNCHER ${CMAKE_SOURCE_DIR}/testing/run_isolated.sh)
if(PELLION_TESTS)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PELLION_TEST_LAUNCHER})
endif()

# pellion_add_test(NAME <name> COMMAND <command> [<arguments>...]): add_test() of a command that
# is not a target of this tree (a script, a program run by another), through the launcher.
function(pellion_add_test)
    cmake_parse_arguments(ARG "" "NAME" "COMMAND" ${ARGN})
    add_test(NAME ${ARG_NAME} COMMAND ${PELLION_TEST_LAUNCHER} ${ARG_COMMAND})
endfunction()

# Units compiled together: a batch parses the shared headers and instantiates the shared
# templates once instead of once per unit, which is most of what a cold build spends. The
# batch files include their units by paths below the source root, so a clone of the tree
# elsewhere compiles the same text and reuses the compiler cache. 1: every unit on its own.
# The sizes hold each library and each test program in one batch today: a second batch of a
# dozen units parsed the same headers again for a good third of the first one's time (some
# 50 processor-seconds a tree), and the largest batch still takes under a minute on one core.
set(PELLION_BATCH_SIZE 96 CACHE STRING "Units of a library compiled as one batch (1: each on its own)")
set(PELLION_TEST_BATCH_SIZE 64 CACHE STRING "Test units compiled as one batch (1: each on its own)")

# pellion_batches(<out_var> <target> <size> <sources...> [FIRST <text>] [BEFORE <text>]
# [AFTER <text>]): the batch files for <sources>, or the sources themselves when batching is
# off. FIRST opens each batch; BEFORE and AFTER go around each unit's include, with <NAME>
# replaced by the unit's file name without extension.
function(pellion_batches out target size)
    cmake_parse_arguments(ARG "" "FIRST;BEFORE;AFTER" "" ${ARGN})
    set(sources ${ARG_UNPARSED_ARGUMENTS})
    list(LENGTH sources count)
    if((size LESS 2 OR count LESS 2) AND NOT DEFINED ARG_BEFORE)
        set(${out} ${sources} PARENT_SCOPE)
        return()
    endif()
    if(size LESS 1)
        set(size 1)
    endif()
    set(batches "")
    set(content "${ARG_FIRST}")
    set(in_batch 0)
    set(index 0)
    foreach(src IN LISTS sources)
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
        get_filename_component(name ${src} NAME_WE)
        string(REPLACE "<NAME>" "${name}" before "${ARG_BEFORE}")
        string(REPLACE "<NAME>" "${name}" after "${ARG_AFTER}")
        string(APPEND content "${before}#include \"${rel}\"\n${after}")
        math(EXPR in_batch "${in_batch} + 1")
        if(in_batch EQUAL size)
            set(batch ${CMAKE_CURRENT_BINARY_DIR}/batches/${target}_${index}.cpp)
            file(CONFIGURE OUTPUT ${batch} CONTENT "${content}" @ONLY)
            list(APPEND batches ${batch})
            set(content "${ARG_FIRST}")
            set(in_batch 0)
            math(EXPR index "${index} + 1")
        endif()
    endforeach()
    if(in_batch GREATER 0)
        set(batch ${CMAKE_CURRENT_BINARY_DIR}/batches/${target}_${index}.cpp)
        file(CONFIGURE OUTPUT ${batch} CONTENT "${content}" @ONLY)
        list(APPEND batches ${batch})
    endif()
    set(${out} ${batches} PARENT_SCOPE)
endfunction()

# pellion_globs(<out_var> <pattern> <rooms...>): files matching <pattern> (a path below a folder)
# in the current folder and in each of its rooms (subfolders that are one library with it).
function(pellion_globs out pattern)
    set(found "")
    set(folders ${CMAKE_CURRENT_SOURCE_DIR})
    foreach(room IN LISTS ARGN)
        list(APPEND folders ${CMAKE_CURRENT_SOURCE_DIR}/${room})
    endforeach()
    foreach(folder IN LISTS folders)
        file(GLOB matches CONFIGURE_DEPENDS ${folder}/${pattern})
        # A program's main.cpp sits beside its windows but belongs to the executable only.
        list(FILTER matches EXCLUDE REGEX "/main\\.cpp$")
        list(APPEND found ${matches})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# pellion_library(<target> [STATIC|SHARED] [QT] [UNBATCHED] [ALONE <units...>] [ROOMS <folders...>]
# LIBS <deps...>)
# QT: a window library; moc runs on its headers. Its units are batched like any other's; with
# batching off, Qt's widget headers are precompiled once instead. UNBATCHED: a library whose
# archive must keep one member per unit, because a program or library linked with it takes only
# the units it uses (and their dependencies) and nothing else. ALONE: units (file names beside
# the CMakeLists.txt) kept out of the batch as members of their own, for a library linked with
# the archive that takes only those. ROOMS: subfolders whose units belong to the same library
# (each with a tests/ folder of its own; see pellion_tests).
function(pellion_library target)
    cmake_parse_arguments(ARG "SHARED;QT;UNBATCHED" "" "LIBS;ROOMS;ALONE" ${ARGN})
    pellion_globs(sources "*.cpp" ${ARG_ROOMS})
    if(NOT sources)
        # A folder whose units are not written yet still gives its target, so others can name it.
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
        target_link_libraries(${target} INTERFACE ${ARG_LIBS})
        return()
    endif()
    if(NOT ARG_UNBATCHED)
        set(alone "")
        foreach(unit IN LISTS ARG_ALONE)
            set(path ${CMAKE_CURRENT_SOURCE_DIR}/${unit})
            if(NOT path IN_LIST sources)
                message(FATAL_ERROR "${target}: ${unit}, to be kept alone, is not one of its units")
            endif()
            list(REMOVE_ITEM sources ${path})
            list(APPEND alone ${path})
        endforeach()
        pellion_batches(sources ${target} ${PELLION_BATCH_SIZE} ${sources})
        list(APPEND sources ${alone})
    endif()
    if(ARG_QT)
        # moc looks for a class in the headers a target lists, not in the units a batch includes.
        pellion_globs(headers "*.h" ${ARG_ROOMS})
        list(APPEND sources ${headers})
    endif()
    if(ARG_SHARED)
        add_library(${target} SHARED ${sources})
    else()
        add_library(${target} STATIC ${sources})
    endif()
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
    if(ARG_QT)
        set_target_properties(${target} PROPERTIES AUTOMOC ON)
        # A precompiled header of all of Qt's widgets is some 300 MB: worth it only when many
        # units load it, and a batch is one unit.
        if(PELLION_BATCH_SIZE LESS 2)
            target_precompile_headers(${target} PRIVATE <QtWidgets/QtWidgets>)
        endif()
    endif()
endfunction()

# The test code of a g++ tree is compiled by clang++ where it is installed: unoptimised, clang
# compiles a test program's batch in about half the time g++ takes, which was a third of a cold
# build of the plain tree. What the tests test (the libraries, the programs, the emulators and
# fixtures' libraries) stays g++'s, as the package ships it. Both compilers use the same standard
# library and C++ ABI. The sanitizer tree compiles the same test code with clang anyway; what is
# given up is g++'s own warnings on code that never ships. Empty: the tree's compiler for all.
set(PELLION_TEST_CXX_LAUNCHER "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND PELLION_TESTS)
    find_program(PELLION_TEST_CXX NAMES clang++ DOC "Compiler of the test code in a g++ tree (empty: g++)")
    if(PELLION_TEST_CXX)
        set(PELLION_TEST_CXX_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/TestCodeCompiler.sh ${PELLION_TEST_CXX}
                                      ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_LAUNCHER})
    endif()
endif()

# pellion_test_code(<targets...>): targets that only the tests run (test programs, their
# helper programs and windows' mains) are not optimised: they compile in half the time, and
# what they test (the libraries, emulators and fixtures' libraries) keeps its tree's flags.
# Without optimisation, the hardening's _FORTIFY_SOURCE has nothing to work with (and glibc
# warns about it): these leave it out. In a g++ tree they are clang's (above).
function(pellion_test_code)
    foreach(target IN LISTS ARGN)
        target_compile_options(${target} PRIVATE -O0)
        if(PELLION_HARDENED)
            target_compile_options(${target} PRIVATE -U_FORTIFY_SOURCE)
        endif()
        if(PELLION_TEST_CXX_LAUNCHER)
            set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${PELLION_TEST_CXX_LAUNCHER}")
        endif()
    endforeach()
endfunction()

# pellion_tests(<target> [QT] [SLOW] [ROOMS <folders...>] LIBS <deps...>): one test program per
# folder, tests discovered by CTest (or run in PELLION_TEST_SHARDS shards). QT: the tests of
# windows; a QApplication on the offscreen platform runs them. SLOW: a program with tests that
# spend seconds waiting on devices behind pseudo-terminals; twice the shards, started first, so
# its slow tests wait side by side while the rest of the suite runs (and the tests that take the
# real programs' lock wait for each other spread over more shards). ROOMS: the library's rooms,
# whose tests/ folders join the program. Every program gets the watchdog that names a hung test
# (testing/watchdog/TestWatchdog.cpp, in a folder of its own: the testing library's batch would
# otherwise bring a second one into every program that links it).
function(pellion_tests target)
    cmake_parse_arguments(ARG "QT;SLOW" "" "LIBS;ROOMS" ${ARGN})
    if(NOT PELLION_TESTS)
        return()
    endif()
    pellion_globs(sources "tests/test_*.cpp" ${ARG_ROOMS})
    if(NOT sources)
        return()
    endif()
    # The watchdog is compiled once and linked into every program (it parses GoogleTest).
    if(NOT TARGET pellion_test_watchdog)
        add_library(pellion_test_watchdog OBJECT ${CMAKE_SOURCE_DIR}/testing/watchdog/TestWatchdog.cpp)
        target_link_libraries(pellion_test_watchdog PRIVATE GTest::gtest)
        pellion_test_code(pellion_test_watchdog)
    endif()
    # A batch includes GoogleTest first: a unit's using-directive for pellion::testing would
    # otherwise make GoogleTest's own references to testing:: ambiguous in the units after it.
    if(ARG_QT)
        pellion_batches(sources ${target} ${PELLION_TEST_BATCH_SIZE} ${sources}
                        ${CMAKE_SOURCE_DIR}/testing/qt/QtTestMain.cpp
                        FIRST "#include <gtest/gtest.h>\n#include <gmock/gmock.h>\n")
        add_executable(${target} ${sources})
        # Qt6::Test's usage requirements put this build's and source's folders on every unit's
        # command line (for QFINDTESTDATA, which these tests do not use), so every clone of the
        # tree would miss the compiler cache: the library is linked without them.
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} Qt6::Widgets $<LINK_ONLY:Qt6::Test>
                                                GTest::gtest GTest::gmock pellion_test_watchdog)
        target_include_directories(${target} SYSTEM PRIVATE
                                   $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions(${target} PRIVATE QT_TESTLIB_LIB)
        set_target_properties(${target} PROPERTIES AUTOMOC ON)
        # Unbatched, every test unit would include GoogleTest and all of Qt's widgets: compiled
        # once per program instead. A batch is one unit, and the 300 MB header costs it more
        # than it saves.
        if(PELLION_TEST_BATCH_SIZE LESS 2)
            target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <QtWidgets/QtWidgets>)
        endif()
        set(test_environment QT_QPA_PLATFORM=offscreen)
    else()
        pellion_batches(sources ${target} ${PELLION_TEST_BATCH_SIZE} ${sources}
                        FIRST "#include <gtest/gtest.h>\n#include <gmock/gmock.h>\n")
        add_executable(${target} ${sources})
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
                                                pellion_test_watchdog)
        # Unbatched, every test unit would parse GoogleTest: compiled once per program instead.
        # A batch parses it once anyway, and building the header costs more than it saves.
        if(PELLION_TEST_BATCH_SIZE LESS 2)
            target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
        endif()
        set(test_environment "")
    endif()
    # A fixture in an unnamed namespace reaches the tests of its unit through an include in a
    # batch, which GCC would warn about as if it were a header's.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    # With it, g++ 12 inlines std::string's copies differently in the test units and reports
    # false bounds warnings inside the standard library (the family of GCC bug 105329); the
    # sanitizer tree checks the tests' real bounds at run time.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
    endif()
    pellion_test_code(${target})
    if(PELLION_TEST_SHARDS GREATER 0)
        # A failing shard prints only its failures (--gtest_brief); gtest_filter still works.
        set(shards ${PELLION_TEST_SHARDS})
        # A fresh tree has no test times yet, and CTest starts the tests of equal cost in the
        # order they were defined: a test program's shards, which take many seconds each, come
        # before the single tests (fuzz corpora, the programs' own start and end), which then
        # fill the cores while the last shards end instead of leaving them idle.
        set(cost 500)
        if(ARG_SLOW)
            math(EXPR shards "${shards} * 2")
            set(cost 1000)
        endif()
        math(EXPR last_shard "${shards} - 1")
        foreach(shard RANGE ${last_shard})
            set(name ${target}.shard${shard})
            add_test(NAME ${name} COMMAND ${target} --gtest_brief=1)
            set(shard_environment ${test_environment} GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${shard})
            set_tests_properties(${name} PROPERTIES TIMEOUT 600 COST ${cost} ENVIRONMENT "${shard_environment}")
        endforeach()
    elseif(test_environment)
        gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                             PROPERTIES TIMEOUT 300 ENVIRONMENT "${test_environment}")
    else()
        gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    endif()
endfunction()

# pellion_build_paths(<target> <Name> <path> [<Name> <path>...]): the paths a test or benchmark
# program needs, read with pellion::testing::TestPath(Name) (testing/TestPaths.h). They live in
# one generated unit instead of compile definitions: an absolute path on every unit's command
# line would make each clone of the tree miss the compiler cache. They are kept relative to the
# program's own folder and resolved when first asked, so the program's bytes do not depend on
# where the tree was cloned. The generated unit holds only the table; the lookup, which parses
# <filesystem>, is compiled once per tree (it cost each program some 3 processor-seconds).
function(pellion_build_paths target)
    if(NOT TARGET pellion_test_paths)
        add_library(pellion_test_paths OBJECT ${CMAKE_SOURCE_DIR}/testing/paths/TestPaths.cpp)
        target_include_directories(pellion_test_paths PRIVATE ${CMAKE_SOURCE_DIR})
        pellion_test_code(pellion_test_paths)
    endif()
    set(entries "")
    set(args ${ARGN})
    list(LENGTH args count)
    math(EXPR count "${count} / 2")
    while(args)
        list(POP_FRONT args name value)
        # A comma of the clone's folder would end the expression's argument (the values'
        # own expressions take one argument, without a comma).
        string(REPLACE "," "$<COMMA>" value "${value}")
        string(APPEND entries
               "    {\"${name}\", \"$<PATH:RELATIVE_PATH,${value},$<TARGET_FILE_DIR:${target}>>\"},\n")
    endwhile()
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths.cpp)
    file(GENERATE OUTPUT ${generated} CONTENT
"// Generated by pellion_build_paths for ${target}.
#include \"testing/TestPaths.h\"

namespace pellion::testing {

const TTestPathEntry TestPathTable[] = {
${entries}};
const unsigned TestPathCount = ${count};
const char* const TestPathProgram = \"${target}\";

} // namespace pellion::testing
")
    target_sources(${target} PRIVATE ${generated})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE pellion_test_paths)
endfunction()
