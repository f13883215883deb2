// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MonotonicClock.h"

#include <QMainWindow>

class ClassPage;
class HistoryPage;
class QLabel;
class QTabWidget;
class ResultsController;
class ResultsPage;
class ScoreboardLink;
class TestView;

// "Beep Test Results": the test view with its tiles, the classes, the results
// and each pupil's history, and the projector's scoreboard. A database error
// shows in a red line above the pages, never in a box that would hold up the
// taps of a test.
class ResultsWindow : public QMainWindow {
    Q_OBJECT
public:
    ResultsWindow(ResultsController& controller, MonotonicClock clock, QWidget* parent = nullptr);
    ~ResultsWindow() override;

    TestView& testView() const { return *m_testView; }
    ClassPage& classPage() const { return *m_classPage; }
    ResultsPage& resultsPage() const { return *m_resultsPage; }
    HistoryPage& historyPage() const { return *m_historyPage; }
    ScoreboardLink& scoreboard() const { return *m_scoreboard; }
    QString errorText() const;

private:
    void openScoreboard();

    ResultsController& m_controller;
    QTabWidget* m_tabs;
    QLabel* m_error;
    TestView* m_testView;
    ClassPage* m_classPage;
    ResultsPage* m_resultsPage;
    HistoryPage* m_historyPage;
    ScoreboardLink* m_scoreboard;
};
