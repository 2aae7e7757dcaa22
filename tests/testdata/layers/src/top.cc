// High layer reaching down, which needs no allow line.
#include "base.h"
#include "top.h"
