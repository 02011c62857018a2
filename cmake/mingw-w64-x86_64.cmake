# Cross-builds the Windows edition with Debian's mingw-w64 (the posix threads flavour, which
# std::thread, std::jthread and std::stop_token need) and runs what it builds under Wine:
#
#     cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZORVEX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZORVEX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORVEX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZORVEX_MINGW_PREFIX}-windres)

# Libraries and headers come from the mingw sysroot only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZORVEX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained programs: the C and C++ runtimes and winpthread are linked in, so an .exe runs
# from a folder that holds nothing else.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the Windows programs under Wine.
find_program(ZORVEX_WINE NAMES wine wine64)
if(ZORVEX_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZORVEX_WINE})
endif()
