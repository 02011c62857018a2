# The programs import system libraries only: WebView2Loader.dll, which ships beside the program,
# is loaded at run time from the program's own folder, so a missing or planted copy can never
# keep the program from starting or be picked up from elsewhere by the system's loader.
#
#     cmake -DOBJDUMP=... -DPROGRAMS="a.exe|b.com" -P imports.cmake
cmake_minimum_required(VERSION 3.25)
set(system_libraries
    advapi32.dll bcrypt.dll comctl32.dll crypt32.dll gdi32.dll kernel32.dll msvcrt.dll
    mswsock.dll ole32.dll oleaut32.dll shell32.dll shlwapi.dll user32.dll winhttp.dll ws2_32.dll)
string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
    execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${OBJDUMP} could not read ${program}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
    if(NOT imports)
        message(FATAL_ERROR "${program}: no imports found")
    endif()
    foreach(import IN LISTS imports)
        string(REGEX REPLACE "DLL Name: " "" library "${import}")
        string(STRIP "${library}" library)
        string(TOLOWER "${library}" library)
        if(NOT library IN_LIST system_libraries)
            message(FATAL_ERROR "${program} imports ${library}, which is not a system library")
        endif()
        message(STATUS "${program}: ${library}")
    endforeach()
endforeach()
