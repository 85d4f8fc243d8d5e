# Installs the build into a scratch prefix and runs the desktop's own checkers on what the
# package ships: the desktop entry, the software-centre (AppStream) file, the manual page, and
# checks the copyright file and changelog Debian wants in the documentation folder.
find_program(desktop_validate desktop-file-validate)
find_program(appstreamcli appstreamcli)
if(NOT desktop_validate OR NOT appstreamcli)
    message("skipped: desktop-file-validate or appstreamcli is not installed")
    return()
endif()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(share "${PREFIX}/share")
set(desktop "${share}/applications/tarvix-ftp.desktop")
file(GLOB metainfo "${share}/metainfo/*.metainfo.xml")
set(manpage "${share}/man/man1/tarvix-ftp.1.gz")
set(docdir "${share}/doc/tarvix-ftp")
list(LENGTH metainfo count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one metainfo file, found: ${metainfo}")
endif()

function(check what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    # desktop-file-validate exits 0 on hints and warnings alike: any output is a finding.
    if(NOT rc EQUAL 0 OR (what STREQUAL "desktop entry" AND NOT "${out}${err}" STREQUAL ""))
        message(SEND_ERROR "${what} fails its check (${rc}):\n${out}${err}")
    endif()
endfunction()
check("desktop entry" "${desktop_validate}" "${desktop}")
check("metainfo" "${appstreamcli}" validate --no-net --pedantic "${metainfo}")

# The metainfo is named after its ID, launches the installed entry and lists this version as its
# newest release; its ID and addresses are the project's, not a placeholder's.
file(READ "${metainfo}" xml)
get_filename_component(name "${metainfo}" NAME)
string(REGEX MATCH "<id>([^<]*)</id>" id "${xml}")
if(NOT name STREQUAL "${CMAKE_MATCH_1}.metainfo.xml")
    message(SEND_ERROR "${name} is not named after its ID '${CMAKE_MATCH_1}'")
endif()
if(xml MATCHES "example\\.(com|org|net)|LicenseRef-")
    message(SEND_ERROR "the metainfo still holds a placeholder: ${CMAKE_MATCH_0}")
endif()
if(NOT xml MATCHES "<launchable type=\"desktop-id\">tarvix-ftp.desktop</launchable>")
    message(SEND_ERROR "the metainfo does not launch tarvix-ftp.desktop")
endif()
if(NOT xml MATCHES "<releases>[ \n]*<release version=\"([^\"]*)\"" OR
   NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(SEND_ERROR "newest release in the metainfo is '${CMAKE_MATCH_1}', not ${VERSION}")
endif()

# The manual page is compressed and formats without a warning.
execute_process(COMMAND gzip -t "${manpage}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(SEND_ERROR "no compressed manual page at ${manpage}")
endif()
find_program(man man)
if(man)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C.UTF-8 MANROFFSEQ= MANWIDTH=80
                            "${man}" --warnings -E UTF-8 -l -Tutf8 -Z "${manpage}"
                    OUTPUT_QUIET ERROR_VARIABLE warnings RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
        message(SEND_ERROR "the manual page formats with warnings:\n${warnings}")
    endif()
endif()

# The copyright file is in Debian's machine-readable format and carries the licence; the
# changelog's newest entry is this version.
file(READ "${docdir}/copyright" copyright)
foreach(want "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "\nFiles: \\*\n" "\nLicense: Expat\n Permission is hereby granted")
    if(NOT copyright MATCHES "${want}")
        message(SEND_ERROR "${docdir}/copyright lacks ${want}")
    endif()
endforeach()
execute_process(COMMAND gzip -dc "${docdir}/changelog.gz" OUTPUT_VARIABLE changelog
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT changelog MATCHES "^tarvix-ftp \\(([^)]*)\\)" OR
   NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(SEND_ERROR "newest changelog entry is '${CMAKE_MATCH_1}', not ${VERSION}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
