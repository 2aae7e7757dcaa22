// Low layer reaching up with an allow line.
#include "base.h"
#include "top.h"
