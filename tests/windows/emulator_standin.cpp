// emulator_standin.exe: stands for the running emulator. The tests copy it as Ryujinx.exe into a
// fake installation and start it; it only waits until they end it (two minutes at most).

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

int main() {
    ::Sleep(120'000);
    return 0;
}
