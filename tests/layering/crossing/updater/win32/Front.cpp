// The Windows front end may include the system's headers, never the Windows backend.
#include <windows.h>
#include "platform/win32/Win32Api.h"
