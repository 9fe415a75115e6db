#include "hux00002.h"
