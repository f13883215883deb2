// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>

#include <memory>

// The application on the window system Qt picks (QT_QPA_PLATFORM, -platform,
// DISPLAY, WAYLAND_DISPLAY). Where none can be opened, the program ends here
// with status 1 and one line on standard error saying why, instead of Qt's
// abort; what Qt said while trying is then left out, and otherwise passed on.
std::unique_ptr<QApplication> openApplication(int& argc, char** argv);
