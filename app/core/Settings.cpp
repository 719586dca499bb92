#include "app/core/Settings.h"
