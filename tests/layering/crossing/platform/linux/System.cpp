// A system backend includes its system's headers.
#include <unistd.h>
#include <libudev.h>
