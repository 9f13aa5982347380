/*
 * Moved overwrites Kept with 1; the variable's storage is in moved.cpp.
 */
#include "moved.h"

void Moved() { Kept = 1; }
