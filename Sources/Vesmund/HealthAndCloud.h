#pragma once
// The health section and the cloud section.
#include "CloudView.h"
#include "HealthView.h"
