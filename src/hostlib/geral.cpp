#include "geral.h"
