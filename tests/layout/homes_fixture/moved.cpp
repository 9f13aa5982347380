/*
 * Holds the one definition of Kept, zero until Moved runs.
 */
#include "moved.h"

int Kept = 0;
