#include "app/core/Catalogue.h"
