// Takes both names from moved.h: Kept is at home in moved.cpp, Moved is not.
#include "moved.h"

int Use() {
  Moved();
  return Kept;
}
