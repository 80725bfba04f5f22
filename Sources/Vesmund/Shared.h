#pragma once
// Small helpers every section uses, each in a room of its own; this header brings them all.
#include "Alerts.h"
#include "Common.h"
#include "Design/BusyIndicator.h"
#include "Desktop.h"
#include "Notifications.h"
#include "RelativeDate.h"
#include "SafetyGuard.h"
#include "ScanJob.h"
#include "ShownText.h"
#include "Thumbnail.h"
