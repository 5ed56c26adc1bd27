// Code the system backends share includes no system header.
#include <windows.h>
