# Runs the program with each information option, without a display, and checks its answer.

# Runs PROGRAM with the arguments; sets rc, out and err in the caller.
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE stdout
                    ERROR_VARIABLE stderr TIMEOUT 60)
    set(rc "${result}" PARENT_SCOPE)
    set(out "${stdout}" PARENT_SCOPE)
    set(err "${stderr}" PARENT_SCOPE)
endfunction()

# Reports what was expected unless the condition (the remaining arguments) holds.
function(expect what)
    if(NOT (${ARGN}))
        message(SEND_ERROR "${what}\n  exit: ${rc}\n  stdout: ${out}\n  stderr: ${err}")
    endif()
endfunction()

set(version_line "Tarvix FTP ${VERSION}\n")
# A display that is named but not there must not matter either.
foreach(args "--version" "-v" "${CMAKE_COMMAND};-E;env;DISPLAY=:987;${PROGRAM};--version")
    if(args MATCHES "^-")
        run("${PROGRAM}" ${args})
    else()
        run(${args})
    endif()
    expect("${args}: exits 0" rc EQUAL 0)
    expect("${args}: prints the name and the project's version" out STREQUAL version_line)
endforeach()

foreach(args "--help" "-h")
    run("${PROGRAM}" ${args})
    expect("${args}: exits 0" rc EQUAL 0)
    foreach(want "Usage: " "Copy files to and from FTP servers." "-h, --help" "-v, --version"
            "--help-all")
        string(FIND "${out}" "${want}" at)
        expect("${args}: the help names '${want}'" NOT at EQUAL -1)
    endforeach()
endforeach()

# Qt's own single-dash options are not read as letters: -reverse holds a 'v' but is no
# version request, so the program goes on to open its window and finds no display.
foreach(args "" "-reverse")
    run("${PROGRAM}" ${args})
    expect("'${args}': exits 1 without a display" rc EQUAL 1)
    expect("'${args}': prints nothing on stdout" out MATCHES "^$")
    string(FIND "${err}" "no display found" at)
    expect("'${args}': says that no display was found" NOT at EQUAL -1)
endforeach()
