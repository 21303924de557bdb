// Below, but outside the rooms frames/ may use.
#pragma once
#include "cpu/cpu.h"
#include "wavelet/d4.h"
