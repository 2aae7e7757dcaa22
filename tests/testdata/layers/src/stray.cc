// A file nobody placed.
#include "base.h"
