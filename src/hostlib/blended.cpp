#include "blended.h"
