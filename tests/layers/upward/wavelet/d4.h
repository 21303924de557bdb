// Runs back up: a lower floor includes a higher one.
#pragma once
#include "host/host_records.h"
#include "passes/pass.h"
