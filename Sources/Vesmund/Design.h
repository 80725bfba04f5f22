#pragma once
// The look every section shares: sections and their themes, symbols, the themed background, the
// glass card, art pictures, pill buttons, the address to open by hand and the scenes of the scan
// flow. One component per file in Design/; this header brings them all.
#include "Design/Accessibility.h"
#include "Design/AddressBox.h"
#include "Design/ArtImage.h"
#include "Design/CapsuleBadge.h"
#include "Design/BigRoundButton.h"
#include "Design/BusyIndicator.h"
#include "Design/DoneScene.h"
#include "Design/ElidedLabel.h"
#include "Design/GlassCard.h"
#include "Design/IntroScene.h"
#include "Design/Look.h"
#include "Design/Panes.h"
#include "Design/PillButton.h"
#include "Design/PlaceholderScene.h"
#include "Design/ResultRow.h"
#include "Design/ScanningScene.h"
#include "Design/SceneBackground.h"
#include "Design/SceneHeader.h"
#include "Design/Symbols.h"
