// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MonotonicClock.h"
#include "ResultsController.h"

#include <QWidget>

#include <map>

class PupilTile;
class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;

// The class's pupils as tiles while a test runs, where the test stands, the
// rule that turns a tap into a score, and the undo.
class TestView : public QWidget {
    Q_OBJECT
public:
    TestView(ResultsController& controller, MonotonicClock clock, QWidget* parent = nullptr);

    // Fills the class choice again, keeping the class chosen.
    void reloadClasses();
    PupilTile* tileOf(qint64 pupilId) const;

signals:
    void classChosen(qint64 classId);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildTiles();
    void layOutTiles();
    void refresh();

    ResultsController& m_controller;
    MonotonicClock m_clock;
    QComboBox* m_classes;
    QLabel* m_phase;
    QLabel* m_notice;
    QPushButton* m_undo;
    QScrollArea* m_scroll;
    QWidget* m_tileArea;
    QGridLayout* m_grid;
    std::map<qint64, PupilTile*> m_tiles;
    int m_columns = 0;
};
