// Core code that includes a backend and an OS header: the layering check must name both includes.
#include "platform/linux/HidrawFile.h"
#include <unistd.h>
