#pragma once

#include <QFont>
#include <QString>

// A font whose character cell (ascent + descent, internal leading included) is
// cellHeight pixels high, the way a positive font height is meant. Faces that are
// not installed fall back to the platform's default face at the same cell height.
QFont fontForCellHeight(const QString& family, int cellHeight);
