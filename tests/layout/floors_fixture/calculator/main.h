#pragma once

#include "console/text.h"
#include "main_parts.h"
#include "process/exit.h"
