#include "shell/frmendentrega.h"
