#include "consiste.h"
