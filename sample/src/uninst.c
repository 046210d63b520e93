/* UnInst.exe of the sample product: the program that the uninstall entry starts. The sample only
   tells where it would uninstall from; removing files is the real product's business. */
#include <windows.h>

#include "product_names.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE prev, LPSTR cmd, int show) {
    (void)instance;
    (void)prev;
    (void)cmd;
    (void)show;
    char self[MAX_PATH];
    char text[MAX_PATH + 64];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    wsprintfA(text, KSRN_PRODUCT_NAME " would be uninstalled by\n%s", self);
    MessageBoxA(NULL, text, KSRN_PRODUCT_NAME, MB_ICONINFORMATION);
    return 0;
}
