// A header whose routine has its body in a source file of another name.
#pragma once

extern int Kept;
void Moved();
