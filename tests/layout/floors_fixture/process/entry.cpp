// The one file of the process that may reach the calculator.
#include "calculator/main.h"
