// The null backend links everywhere: no system header.
#include <dlfcn.h>
