#include "app/core/Lifecycle.h"
