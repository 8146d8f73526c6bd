#include "base/window_controls.h"

#include <windows.h>
#include <commctrl.h>

void WindowControlsPrepare() {
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);  // failure ignored: the standard controls still work
}
