/* A run-time module for the backend's tests: a library loaded by base name. */
__declspec(dllexport) int KveTestModuleAnswer(void) { return 42; }
