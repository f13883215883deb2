// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Bitmap.h"

#include <QLatin1StringView>
#include <QString>

// The credit line drawn at the picture's top-left corner; empty draws nothing.
inline constexpr char CreditLineText[] = "Beep Test 0.1";

// The faces the stage banner asks for at a start and at a minute tick. Neither
// is installed, so both come out in DefaultFontFace.
inline constexpr QLatin1StringView StartBannerFont("hgfdfa");
inline constexpr QLatin1StringView MinuteBannerFont("ffhhfh");

// "Stage " and the number, blue on white, large, below the credit line.
void DrawStageBanner(Bitmap& bitmap, int stage, const QString& fontName);
// The credit line, blue on white, small, in the start banner's face.
void DrawCreditLine(Bitmap& bitmap);
// "STOP!   " in red on white over the stage banner; its three spaces paint too.
void DrawStopBanner(Bitmap& bitmap);
