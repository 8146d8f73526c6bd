#include "entry_point.h"

int RunInstaller(HINSTANCE, const wchar_t*) { return 0; }
