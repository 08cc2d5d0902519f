# Shared conventions for the subsystem folders.
#
# A folder's library takes every *.cpp beside its CMakeLists.txt, and its tests every
# tests/test_*.cpp, so that adding a unit never means editing a shared list.

# pellion_library(<target> [STATIC|SHARED] [QT] LIBS <deps...>)
# QT: a window library; moc runs on its headers and Qt's widget headers are precompiled once.
function(pellion_library target)
    cmake_parse_arguments(ARG "SHARED;QT" "" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT sources)
        # A folder whose units are not written yet still gives its target, so others can name it.
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
        target_link_libraries(${target} INTERFACE ${ARG_LIBS})
        return()
    elseif(ARG_SHARED)
        add_library(${target} SHARED ${sources})
    else()
        add_library(${target} STATIC ${sources})
    endif()
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
    if(ARG_QT)
        set_target_properties(${target} PROPERTIES AUTOMOC ON)
        target_precompile_headers(${target} PRIVATE <QtWidgets/QtWidgets>)
    endif()
endfunction()

# pellion_tests(<target> [QT] [SLOW] LIBS <deps...>): one test program per folder, tests
# discovered by CTest (or run in PELLION_TEST_SHARDS shards). QT: the tests of windows; a
# QApplication on the offscreen platform runs them. SLOW: a program with tests that spend
# seconds waiting on devices behind pseudo-terminals; twice the shards, started first, so its
# slow tests wait side by side while the rest of the suite runs.
function(pellion_tests target)
    cmake_parse_arguments(ARG "QT;SLOW" "" "LIBS" ${ARGN})
    if(NOT PELLION_TESTS)
        return()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.cpp)
    if(NOT sources)
        return()
    endif()
    if(ARG_QT)
        add_executable(${target} ${sources} ${CMAKE_SOURCE_DIR}/testing/qt/QtTestMain.cpp)
        # Qt6::Test's usage requirements put this build's and source's folders on every unit's
        # command line (for QFINDTESTDATA, which these tests do not use), so every clone of the
        # tree would miss the compiler cache: the library is linked without them.
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} Qt6::Widgets $<LINK_ONLY:Qt6::Test>
                                                GTest::gtest GTest::gmock)
        target_include_directories(${target} SYSTEM PRIVATE
                                   $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions(${target} PRIVATE QT_TESTLIB_LIB)
        set_target_properties(${target} PROPERTIES AUTOMOC ON)
        # Every test unit includes GoogleTest and Qt; compiled once per program instead of once per unit.
        target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <QtWidgets/QtWidgets>)
        set(test_environment QT_QPA_PLATFORM=offscreen)
    else()
        add_executable(${target} ${sources})
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
        # Every test unit includes GoogleTest; compiled once per program instead of once per unit.
        target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
        set(test_environment "")
    endif()
    # With it, g++ 12 inlines std::string's copies differently in the test units and reports
    # false bounds warnings inside the standard library (the family of GCC bug 105329); the
    # sanitizer tree checks the tests' real bounds at run time.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
    endif()
    # The test units themselves are not optimised: they compile in half the time, and what
    # they test (the libraries, emulators and fixtures' libraries) keeps its tree's flags.
    target_compile_options(${target} PRIVATE -O0)
    if(PELLION_TEST_SHARDS GREATER 0)
        # A failing shard prints only its failures (--gtest_brief); gtest_filter still works.
        set(shards ${PELLION_TEST_SHARDS})
        set(cost 0)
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
# line would make each clone of the tree miss the compiler cache.
function(pellion_build_paths target)
    set(entries "")
    set(args ${ARGN})
    while(args)
        list(POP_FRONT args name value)
        string(APPEND entries "        {\"${name}\", \"${value}\"},\n")
    endwhile()
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths.cpp)
    file(GENERATE OUTPUT ${generated} CONTENT
"// Generated by pellion_build_paths for ${target}.
#include \"testing/TestPaths.h\"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pellion::testing {

const char* TestPath(const char* Name)
{
    struct TEntry {
        const char* Name;
        const char* Value;
    };
    static constexpr TEntry Paths[] = {
${entries}    };
    for (const TEntry& Entry : Paths)
        if (std::strcmp(Entry.Name, Name) == 0)
            return Entry.Value;
    std::fprintf(stderr, \"The build gave ${target} no path named %s\\n\", Name);
    std::abort();
}

} // namespace pellion::testing
")
    target_sources(${target} PRIVATE ${generated})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()
