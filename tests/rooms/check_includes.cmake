# Fails when a source file includes across the house's rules: each room of the internet layer
# includes only the rooms below it, libcurl only in ftp/, libssh2 only in sftp/ and where host
# keys are read, and the window only the layer's api/ and core/.
# Run as: cmake -DSOURCE_DIR=<repository> -P check_includes.cmake
set(below_core "core")
set(below_files "core;files")
set(below_trust "core;files;trust")
set(below_ftp "core;files;trust;ftp")
set(below_sftp "core;files;trust;sftp")
set(below_api "core;files;trust;ftp;sftp;api")
set(window_rooms "core;api")

set(faults "")
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
    "${SOURCE_DIR}/platform/*.h" "${SOURCE_DIR}/platform/*.cpp"
    "${SOURCE_DIR}/main/*.h" "${SOURCE_DIR}/main/*.cpp"
    "${SOURCE_DIR}/session/*.h" "${SOURCE_DIR}/session/*.cpp"
    "${SOURCE_DIR}/remote/*.h" "${SOURCE_DIR}/remote/*.cpp"
    "${SOURCE_DIR}/transfer/*.h" "${SOURCE_DIR}/transfer/*.cpp"
    "${SOURCE_DIR}/local/*.h" "${SOURCE_DIR}/local/*.cpp"
    "${SOURCE_DIR}/log/*.h" "${SOURCE_DIR}/log/*.cpp")
foreach(source IN LISTS sources)
    string(REGEX MATCH "^platform/([a-z]+)/" in_platform "${source}")
    if(in_platform)
        set(room "${CMAKE_MATCH_1}")
        if(NOT DEFINED below_${room})
            list(APPEND faults "${source}: a room the rules do not know")
            continue()
        endif()
        set(allowed "${below_${room}}")
    elseif(source MATCHES "^platform/")
        list(APPEND faults "${source}: outside every room")
        continue()
    else()
        set(room "window")
        set(allowed "${window_rooms}")
    endif()
    file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^#include ")
    foreach(line IN LISTS includes)
        if(line MATCHES "#include \"platform/([a-z]+)/")
            list(FIND allowed "${CMAKE_MATCH_1}" found)
            if(found EQUAL -1)
                list(APPEND faults "${source}: ${line}")
            endif()
        elseif(line MATCHES "#include \"platform/")
            list(APPEND faults "${source}: ${line} (no room)")
        endif()
        if(line MATCHES "<curl/" AND NOT room STREQUAL "ftp")
            list(APPEND faults "${source}: ${line} (libcurl only in ftp/)")
        endif()
        if(line MATCHES "<libssh2" AND NOT room STREQUAL "sftp"
           AND NOT source MATCHES "^platform/trust/KnownHosts\\.")
            list(APPEND faults "${source}: ${line} (libssh2 only in sftp/ and the host keys)")
        endif()
    endforeach()
endforeach()
if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Includes across the rooms' rules:\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files keep to the rooms' rules")
