// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestView.h"

#include "PupilTile.h"
#include "ScoringRule.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Lays out one tile per pupil of the chosen class and keeps it in step with the controller. The
// controller's changed signal leads to refresh(), which makes the tiles anew only when the pupils
// differ, then gives each tile its current state. Taps and corrections go the other way, from a
// tile's signal to the controller, and an answer that nothing was marked becomes a notice. The
// tiles are found by pupil id, and their grid is worked out again when the width changes the
// number of columns.
constexpr int TileWidth = 150;
constexpr int Spacing = 8;

} // namespace

TestView::TestView(ResultsController& controller, MonotonicClock clock, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_clock(std::move(clock)) {
    setObjectName(QStringLiteral("test-view"));
    m_classes = new QComboBox(this);
    m_classes->setObjectName(QStringLiteral("class-choice"));
    m_classes->setMinimumHeight(PupilTile::MinimumSide);
    m_phase = new QLabel(this);
    m_phase->setObjectName(QStringLiteral("phase"));
    QFont big = m_phase->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    m_phase->setFont(big);
    m_undo = new QPushButton(QStringLiteral("Undo last mark"), this);
    m_undo->setObjectName(QStringLiteral("undo"));
    m_undo->setMinimumSize(3 * PupilTile::MinimumSide, PupilTile::MinimumSide);
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("notice"));
    m_notice->setWordWrap(true);
    auto* rule = new QLabel(QString::fromUtf8(ScoringRuleText), this);
    rule->setObjectName(QStringLiteral("rule"));
    rule->setWordWrap(true);

    m_tileArea = new QWidget;
    m_tileArea->setObjectName(QStringLiteral("tiles"));
    m_grid = new QGridLayout(m_tileArea);
    m_grid->setSpacing(Spacing);
    m_grid->setAlignment(Qt::AlignTop);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("tile-scroll"));
    m_scroll->setWidgetResizable(true);
    // The scroll area takes ownership here, as the tile area was made without a parent.
    // QScrollArea needs the layout to be set before this call.
    m_scroll->setWidget(m_tileArea);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Class:"), this));
    top->addWidget(m_classes, 1);
    top->addWidget(m_undo);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_phase);
    layout->addWidget(m_notice);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(rule);

    // activated comes only from the user's own choice, not from setCurrentIndex(), so
    // reloadClasses() can refill the box without choosing a class again.
    connect(m_classes, &QComboBox::activated, this, [this](int index) {
        const qint64 id = m_classes->itemData(index).toLongLong();
        m_controller.chooseClass(id);
        emit classChosen(id);
    });
    connect(m_undo, &QPushButton::clicked, this, [this] {
        if (!m_controller.undo())
            m_notice->setText(QStringLiteral("No mark to take back."));
    });
    connect(&m_controller, &ResultsController::changed, this, [this] { refresh(); });
    // No signal has arrived yet, so the first filling is done by hand.
    reloadClasses();
    refresh();
}

void TestView::reloadClasses() {
    // The controller holds the choice, so it outlives the clearing of the box.
    const qint64 chosen = m_controller.classId();
    m_classes->clear();
    for (const ClassRecord& record : m_controller.classes())
        m_classes->addItem(record.name, record.id);
    const int index = m_classes->findData(chosen);
    // Set explicitly because a combo box selects the first item added to it when empty. An id not
    // in the list gives -1, which leaves no class selected.
    m_classes->setCurrentIndex(index);
}

PupilTile* TestView::tileOf(qint64 pupilId) const {
    const auto it = m_tiles.find(pupilId);
    return it == m_tiles.end() ? nullptr : it->second;
}

void TestView::rebuildTiles() {
    // Deleting a tile also takes it out of the grid and its parent; the map then holds dangling
    // pointers until it is cleared.
    for (auto& [id, tile] : m_tiles)
        delete tile;
    m_tiles.clear();
    for (const PupilRecord& pupil : m_controller.pupils()) {
        auto* tile = new PupilTile(pupil.id, pupil.name, m_tileArea);
        connect(tile, &PupilTile::tapped, this, [this](qint64 id) {
            // The finger's time, read before anything else is done.
            const MonotonicNs at = m_clock();
            switch (m_controller.tap(id, at)) {
            case TapResult::NoTest:
                m_notice->setText(QStringLiteral("No test of this class is running: nothing "
                                                 "was marked."));
                break;
            case TapResult::Refused:
                m_notice->setText(QStringLiteral("Not marked: the tap came outside the test, or "
                                                 "the pupil is out already."));
                break;
            case TapResult::NotKept: // failed() has said why
            case TapResult::Warned:
            case TapResult::Out:
                break;
            }
        });
        connect(tile, &PupilTile::correctionAsked, this, [this](qint64 id, int shuttles) {
            if (!m_controller.correct(id, shuttles))
                m_notice->setText(QStringLiteral("That correction cannot be made: only a pupil "
                                                 "out or finished, within the test's beeps."));
        });
        m_tiles[pupil.id] = tile;
    }
    // A count that layOutTiles() can never work out, so it does not return early and the new tiles
    // get into the grid even at an unchanged width.
    m_columns = 0;
    layOutTiles();
}

void TestView::layOutTiles() {
    const int width = m_scroll->viewport()->width();
    // A gap on each side of every tile: 800 pixels give (800 - 8) / 158 = 5 columns, and 5 tiles
    // with 6 gaps take 798. At least one column, since the count is a divisor below.
    const int columns = std::max(1, (width - Spacing) / (TileWidth + Spacing));
    // Most resizes end here: going from 800 to 900 pixels still gives 5 columns.
    if (columns == m_columns)
        return;
    m_columns = columns;
    int index = 0;
    for (const PupilRecord& pupil : m_controller.pupils()) {
        if (PupilTile* tile = tileOf(pupil.id)) {
            // Taken out first so that a tile already in the grid moves rather than being entered
            // twice.
            m_grid->removeWidget(tile);
            m_grid->addWidget(tile, index / columns, index % columns);
            ++index;
        }
    }
}

void TestView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOutTiles();
}

void TestView::refresh() {
    // Both tests are needed. With tiles 1, 2 and 3, pupils 1 and 2 all have a tile but the count
    // differs; with tiles 1 and 2, pupils 1 and 4 match in count but 4 has no tile.
    bool samePupils = m_tiles.size() == static_cast<std::size_t>(m_controller.pupils().size());
    for (const PupilRecord& pupil : m_controller.pupils())
        samePupils = samePupils && m_tiles.count(pupil.id) == 1;
    if (!samePupils)
        rebuildTiles();
    for (auto& [id, tile] : m_tiles)
        tile->display(m_controller.tile(id));
    QString phase = m_controller.phaseText();
    if (m_controller.reopened())
        phase += QStringLiteral("\nThe test in progress when this program last closed, with "
                                "every mark it had.");
    m_phase->setText(phase);
    // Catches a class chosen elsewhere than in this box. With no class chosen both sides are -1
    // and the list is left alone.
    if (m_classes->findData(m_controller.classId()) != m_classes->currentIndex())
        reloadClasses();
}
