# Shared conventions for the subsystem folders.
#
# A folder's library takes every *.cpp beside its CMakeLists.txt, and its tests every
# tests/test_*.cpp, so that adding a unit never means editing a shared list.

# pellion_library(<target> [STATIC|SHARED] LIBS <deps...>)
function(pellion_library target)
    cmake_parse_arguments(ARG "SHARED" "" "LIBS" ${ARGN})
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
endfunction()

# pellion_tests(<target> LIBS <deps...>): one test program per folder, tests discovered by CTest.
function(pellion_tests target)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    if(NOT PELLION_TESTS)
        return()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    # Every test unit includes GoogleTest; compiled once per program instead of once per unit.
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
    # With it, g++ 12 inlines std::string's copies differently in the test units and reports
    # false bounds warnings inside the standard library (the family of GCC bug 105329); the
    # sanitizer tree checks the tests' real bounds at run time.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
    endif()
    target_compile_definitions(${target} PRIVATE
        PELLION_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
