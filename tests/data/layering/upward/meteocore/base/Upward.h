// A base header that reaches up into the options store: the layer check must refuse it.
#pragma once
#include "meteocore/config/Options.h"
