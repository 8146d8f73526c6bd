/* Resource fixtures are DLLs of resources only; this is the one symbol a
   linked DLL needs. */
__declspec(dllexport) int FixtureMarker(void) { return 1; }
