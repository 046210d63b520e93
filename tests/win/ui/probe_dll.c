/* A DLL that only exists beside the test program, to see where DLLs are looked for. */
__declspec(dllexport) int KsrnProbe(void) { return 42; }
