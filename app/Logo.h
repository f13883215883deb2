#pragma once

#include <QPixmap>

// The logo beside the buttons: a picture of our own, 153 x 89 pixels at most.
QPixmap makeLogo();
