// Stats.cpp -- the statistics record and its overlay.
#include "Stats.h"

Stats* gStats = nullptr;
