// Runs down: allowed.
#pragma once
#include "wavelet/d4.h"
