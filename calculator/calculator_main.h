// The dialogue: two whole numbers in, their greatest common divisor and least common multiple out.
#pragma once

// Called by the process entry (process/entry.cpp), the one place below calculator/ that reaches
// up to it. Runs the whole program, start-up to exit, and never returns.
extern "C" [[noreturn]] void CalculatorMain();
