// The dialogue: two whole numbers in, their greatest common divisor and least common multiple out.
#pragma once

// Called by the process entry, which declares it for itself so that process/ needs nothing of
// calculator/.
extern "C" [[noreturn]] void CalculatorMain();
