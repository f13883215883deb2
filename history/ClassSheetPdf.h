// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HistoryRecords.h"

#include <QByteArray>
#include <QString>

// A test's class sheet to print: one A4 portrait page (more for a long class)
// with the class, the date and time, each pupil's score, distance and VO2max
// and the test's timing verdict in words. Needs a QGuiApplication for its
// fonts.
QByteArray classSheetPdf(const TestSheet& sheet);

// Written whole or not at all; throws HistoryError.
void writeClassSheetPdf(const QString& path, const TestSheet& sheet);
