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

# pellion_tests(<target> [QT] LIBS <deps...>): one test program per folder, tests discovered by
# CTest. QT: the tests of windows; a QApplication on the offscreen platform runs them.
function(pellion_tests target)
    cmake_parse_arguments(ARG "QT" "" "LIBS" ${ARGN})
    if(NOT PELLION_TESTS)
        return()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.cpp)
    if(NOT sources)
        return()
    endif()
    if(ARG_QT)
        add_executable(${target} ${sources} ${CMAKE_SOURCE_DIR}/testing/qt/QtTestMain.cpp)
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} Qt6::Widgets Qt6::Test GTest::gtest GTest::gmock)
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
    target_compile_definitions(${target} PRIVATE
        PELLION_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    if(test_environment)
        gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                             PROPERTIES TIMEOUT 300 ENVIRONMENT "${test_environment}")
    else()
        gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    endif()
endfunction()
