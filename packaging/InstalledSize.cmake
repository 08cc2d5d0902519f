# Run by cpack after it made the package. CPack counts a symbolic link as the file it leads to,
# so the programs' links in /usr/bin doubled Installed-Size and apt announced twice the space.
# The field is set again to what the files take, counted as dpkg-gencontrol counts them: each
# file in whole KiB, a link as 1 KiB.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(tree "${deb}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(
        COMMAND sh -c "find . -path ./DEBIAN -prune -o -type f -printf '%s\\n' -o -type l -printf '1\\n' | awk '{ kib += int(($1 + 1023) / 1024) } END { print kib }'"
        WORKING_DIRECTORY "${tree}" OUTPUT_VARIABLE kib OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    file(READ "${tree}/DEBIAN/control" control)
    string(REGEX REPLACE "Installed-Size: [0-9]+" "Installed-Size: ${kib}" control "${control}")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
    execute_process(COMMAND dpkg-deb --root-owner-group -b "${tree}" "${deb}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()
