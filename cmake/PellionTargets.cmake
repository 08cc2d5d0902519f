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
    target_compile_definitions(${target} PRIVATE
        PELLION_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
