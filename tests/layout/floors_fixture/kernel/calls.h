// A floor that reaches up: the kernel may include nothing of the project.
#pragma once

#include "console/text.h"
