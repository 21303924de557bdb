// A room of the list.
#pragma once
