#pragma once

#include "kernel/calls.h"
