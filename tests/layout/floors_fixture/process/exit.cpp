// Any other file of the process may not.
#include "process/exit.h"

#include "calculator/main.h"
