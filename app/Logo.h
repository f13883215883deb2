// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPixmap>

class QPainter;

constexpr int LogoWidth = 153;
constexpr int LogoHeight = 89;

// The logo beside the buttons: a picture of our own, 153 x 89 pixels at most.
QPixmap makeLogo();

// Draws the logo in a 153 x 89 area at the painter's origin, on whatever is
// there (the program's icons are drawn from it too).
void paintLogo(QPainter& painter);
