// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultsWindow.h"

#include "ClassPage.h"
#include "HistoryPage.h"
#include "ResultsController.h"
#include "ResultsPage.h"
#include "ScoreboardLink.h"
#include "TestView.h"

#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QScreen>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

// Puts the four pages in tabs under a shared error bar and adds a toolbar action for the
// scoreboard. All pages work on the same controller, so they keep in step through its signals and
// not through each other; the one direct link is from the class page to the test view. Qt's parent
// ownership deletes the widgets with the window.
ResultsWindow::ResultsWindow(ResultsController& controller, MonotonicClock clock, QWidget* parent)
    : QMainWindow(parent), m_controller(controller) {
    setObjectName(QStringLiteral("results-window"));
    setWindowTitle(QStringLiteral("Beep Test Results"));
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("QLabel { background: #b71c1c; color: white; "
                                          "padding: 8px; font-weight: bold; }"));
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->hide();

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("pages"));
    // The clock is moved into the test view, so the parameter must not be used after this line.
    m_testView = new TestView(controller, std::move(clock), m_tabs);
    m_classPage = new ClassPage(controller, m_tabs);
    m_resultsPage = new ResultsPage(controller, m_tabs);
    m_historyPage = new HistoryPage(controller, m_tabs);
    m_tabs->addTab(m_testView, QStringLiteral("Test"));
    m_tabs->addTab(m_classPage, QStringLiteral("Classes and pupils"));
    m_tabs->addTab(m_resultsPage, QStringLiteral("Results"));
    m_tabs->addTab(m_historyPage, QStringLiteral("History"));

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    // Sits above the tabs, so a message is visible whichever page is open.
    layout->addWidget(m_error);
    layout->addWidget(m_tabs, 1);
    setCentralWidget(central);

    m_scoreboard = new ScoreboardLink(controller, this);
    QToolBar* tools = addToolBar(QStringLiteral("Tools"));
    tools->setObjectName(QStringLiteral("tools"));
    tools->setMovable(false);
    QAction* board = tools->addAction(QStringLiteral("Scoreboard"));
    board->setObjectName(QStringLiteral("scoreboard-action"));
    board->setToolTip(QStringLiteral("Show the scoreboard full screen on a projector"));
    connect(board, &QAction::triggered, this, [this] { openScoreboard(); });

    // Pages report database errors by emitting this signal on the controller. A new message
    // replaces the one before it.
    connect(&controller, &ResultsController::failed, this, [this](const QString& message) {
        m_error->setText(message);
        m_error->show();
    });
    // A class made or chosen on the class page has the test view reload its own list.
    connect(m_classPage, &ClassPage::classesChanged, m_testView, &TestView::reloadClasses);
    resize(1024, 720);
}

ResultsWindow::~ResultsWindow() = default;

QString ResultsWindow::errorText() const {
    // isVisible() is false while the window itself is not shown, so a text already set counts as
    // well.
    return m_error->isVisible() || !m_error->text().isEmpty() ? m_error->text() : QString();
}

void ResultsWindow::openScoreboard() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Qt lists the primary screen first, so the last one is the likelier projector. A single
    // screen is used without asking, and with none the link gets a null pointer.
    QScreen* chosen = screens.isEmpty() ? nullptr : screens.back();
    if (screens.size() > 1) {
        QStringList names;
        for (const QScreen* screen : screens)
            names << QStringLiteral("%1 (%2 × %3)")
                         .arg(screen->name())
                         .arg(screen->size().width())
                         .arg(screen->size().height());
        bool ok = false;
        // The last screen is preselected: index 1 of two. The list is not editable, so the picked
        // text is one of the names and indexOf() finds it.
        const QString picked = QInputDialog::getItem(
            this, QStringLiteral("Scoreboard"), QStringLiteral("Show the scoreboard on:"), names,
            static_cast<int>(names.size() - 1), false, &ok);
        // Cancelling leaves the scoreboard as it was.
        if (!ok)
            return;
        chosen = screens[names.indexOf(picked)];
    }
    m_scoreboard->open(chosen);
}
