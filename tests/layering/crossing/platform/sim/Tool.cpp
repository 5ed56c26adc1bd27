// The bench reaching into a tool.
#include "tools/kvectl/Command.h"
