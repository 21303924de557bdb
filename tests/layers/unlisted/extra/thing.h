// Sources in a folder the list does not name: their includes would go unchecked.
#pragma once

#include "host/pixel.h"
