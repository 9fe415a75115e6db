#pragma once
// The six exported query functions are declared in the public header.
#include "zeb00400/zeb00400_qt.h"
