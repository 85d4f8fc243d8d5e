# Installs the build into a scratch prefix and checks what a Linux desktop needs is there.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

include(GNUInstallDirs)
set(desktop "${PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/tarvix-ftp.desktop")
foreach(f "${PREFIX}/bin/tarvix-ftp" "${desktop}"
        "${PREFIX}/${CMAKE_INSTALL_DATADIR}/icons/hicolor/16x16/apps/tarvix-ftp.png"
        "${PREFIX}/${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps/tarvix-ftp.png")
    if(NOT EXISTS "${f}")
        message(FATAL_ERROR "not installed: ${f}")
    endif()
endforeach()

# The entry starts the installed program by name and names the installed icon.
file(STRINGS "${desktop}" lines)
foreach(want "[Desktop Entry]" "Type=Application" "Name=Tarvix FTP" "Exec=tarvix-ftp"
        "Icon=tarvix-ftp")
    list(FIND lines "${want}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "tarvix-ftp.desktop lacks the line: ${want}")
    endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
