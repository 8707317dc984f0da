// A record header that reaches up into the collector: the layer check must refuse it.
#pragma once
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/math/Mathematics.h"
