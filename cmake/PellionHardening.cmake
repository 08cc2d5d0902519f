# Debian's hardening for the optimised trees (Release, which the package is made from, and
# RelWithDebInfo, whose binaries the package test packs): stack protector, fortified string and
# memory functions, format checks, relocations read-only and bound at start (BIND_NOW). The
# flags are dpkg-buildflags' where it exists, so a distribution's own settings
# (DEB_BUILD_MAINT_OPTIONS, DEB_*FLAGS_APPEND) come along; its optimisation, debug and
# path-mapping flags are left out, as the build type and CMakeLists.txt set those.
# Not in the sanitizer, ThreadSanitizer and fuzz trees (built at -O0 or instrumented, and never
# shipped), nor in an unoptimised build type: _FORTIFY_SOURCE needs optimisation. The test
# programs and their helpers, compiled at -O0 in every tree, leave it out too
# (pellion_test_code).
option(PELLION_HARDENING "Build with Debian's hardening flags (optimised build types only)" ON)

set(PELLION_HARDENED OFF)
if(PELLION_HARDENING AND NOT (PELLION_SANITIZE OR PELLION_TSAN OR PELLION_FUZZ)
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    set(PELLION_HARDENED ON)
endif()

if(PELLION_HARDENED)
    find_program(PELLION_DPKG_BUILDFLAGS dpkg-buildflags)
    if(PELLION_DPKG_BUILDFLAGS)
        # Bind-now is not yet among Debian 12's defaults.
        string(STRIP "$ENV{DEB_BUILD_MAINT_OPTIONS} hardening=+bindnow" maint_options)
        foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
            execute_process(COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${maint_options}"
                                    ${PELLION_DPKG_BUILDFLAGS} --get ${kind}
                            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
            separate_arguments(flags UNIX_COMMAND "${flags}")
            list(FILTER flags EXCLUDE REGEX "^(-O.*|-g.*|-f(file|debug|macro)-prefix-map=.*)$")
            set(hardening_${kind} ${flags})
        endforeach()
    else()
        set(hardening_CPPFLAGS -D_FORTIFY_SOURCE=2)
        set(hardening_CXXFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
        set(hardening_LDFLAGS -Wl,-z,relro -Wl,-z,now)
    endif()
    # C and C++ alike: every unit of ours is C++, and the C flags are the same on Debian.
    add_compile_options(${hardening_CPPFLAGS} ${hardening_CXXFLAGS})
    add_link_options(${hardening_LDFLAGS})
    message(STATUS "Hardening: ${hardening_CPPFLAGS} ${hardening_CXXFLAGS} ${hardening_LDFLAGS}")
endif()
