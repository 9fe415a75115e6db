#include "mensagem.h"
