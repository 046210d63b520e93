// The program's entry point; everything else starts in SetupMain.
#include "setup/dialog.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    return SetupMain(instance, previous, commandLine, show);
}
