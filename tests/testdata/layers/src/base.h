// Low layer reaching up without leave.
#include "top.h"
