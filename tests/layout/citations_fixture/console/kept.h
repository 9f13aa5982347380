// What the citations check must find: a routine the rules cite where they say it is, and one
// they cite without a file.
#pragma once

inline void Kept() {}
inline void KeptToo() {}
