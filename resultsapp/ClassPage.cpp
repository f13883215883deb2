// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClassPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Sex::Unstated leaves the switch for the empty string at the end, so its table cell stays blank.
// The other words match those offered in the form's box.
QString sexText(Sex sex) {
    switch (sex) {
    case Sex::Female:
        return QStringLiteral("female");
    case Sex::Male:
        return QStringLiteral("male");
    case Sex::Other:
        return QStringLiteral("diverse");
    case Sex::Unstated:
        break;
    }
    return {};
}

} // namespace

// Builds the page and wires it to the controller, which holds the classes and pupils. What the
// user does goes to the controller, and its classShown signal brings refresh(), which rebuilds the
// class box and the table from the controller's lists. classesChanged goes out after the
// controller has been given the new choice, so a listener that asks it sees the current state.
ClassPage::ClassPage(ResultsController& controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    setObjectName(QStringLiteral("class-page"));
    m_className = new QLineEdit(this);
    m_className->setObjectName(QStringLiteral("class-name"));
    m_className->setPlaceholderText(QStringLiteral("e.g. 7b, autumn term"));
    auto* addClass = new QPushButton(QStringLiteral("Make class"), this);
    addClass->setObjectName(QStringLiteral("add-class"));
    m_classes = new QComboBox(this);
    m_classes->setObjectName(QStringLiteral("class-list"));

    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("pupil-name"));
    m_sex = new QComboBox(this);
    m_sex->setObjectName(QStringLiteral("pupil-sex"));
    // The enum value travels as item data and the add handler reads it back, so labels and order
    // can change without touching stored values. Sex::Unstated is not offered here.
    m_sex->addItem(QStringLiteral("female"), static_cast<int>(Sex::Female));
    m_sex->addItem(QStringLiteral("male"), static_cast<int>(Sex::Male));
    m_sex->addItem(QStringLiteral("diverse"), static_cast<int>(Sex::Other));
    m_byAge = new QCheckBox(QStringLiteral("Age instead of date of birth"), this);
    m_byAge->setObjectName(QStringLiteral("pupil-by-age"));
    m_birth = new QDateEdit(QDate(2012, 1, 1), this);
    m_birth->setObjectName(QStringLiteral("pupil-birth"));
    m_birth->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_birth->setCalendarPopup(true);
    m_age = new QSpinBox(this);
    m_age->setObjectName(QStringLiteral("pupil-age"));
    // The spin box holds typed values to 3 to 100, so no age outside that range reaches a record
    // from this form.
    m_age->setRange(3, 100);
    m_age->setValue(12);
    // Matches the unticked box. toggled fires on a change and not at the start, so the first state
    // has to be set here.
    m_age->setEnabled(false);
    m_schoolId = new QLineEdit(this);
    m_schoolId->setObjectName(QStringLiteral("pupil-id"));
    m_schoolId->setPlaceholderText(QStringLiteral("optional"));
    auto* addPupil = new QPushButton(QStringLiteral("Add pupil"), this);
    addPupil->setObjectName(QStringLiteral("add-pupil"));
    auto* import = new QPushButton(QStringLiteral("Import class list (CSV)…"), this);
    import->setObjectName(QStringLiteral("import"));
    m_report = new QPlainTextEdit(this);
    m_report->setObjectName(QStringLiteral("import-report"));
    m_report->setReadOnly(true);
    m_report->setMaximumHeight(140);
    m_pupils = new QTableWidget(0, 4, this);
    m_pupils->setObjectName(QStringLiteral("pupil-table"));
    m_pupils->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Sex"),
                                         QStringLiteral("Born / age"), QStringLiteral("ID")});
    m_pupils->horizontalHeader()->setStretchLastSection(true);
    m_pupils->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto* classRow = new QHBoxLayout;
    classRow->addWidget(m_className, 1);
    classRow->addWidget(addClass);
    classRow->addSpacing(24);
    classRow->addWidget(m_classes, 1);
    classRow->addWidget(import);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Name"), m_name);
    form->addRow(QStringLiteral("Sex"), m_sex);
    form->addRow(QString(), m_byAge);
    form->addRow(QStringLiteral("Date of birth"), m_birth);
    form->addRow(QStringLiteral("Age"), m_age);
    form->addRow(QStringLiteral("ID"), m_schoolId);
    form->addRow(QString(), addPupil);
    auto* pupilBox = new QGroupBox(QStringLiteral("Add a pupil by hand"), this);
    pupilBox->setLayout(form);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(classRow);
    layout->addWidget(pupilBox);
    layout->addWidget(m_report);
    layout->addWidget(m_pupils, 1);

    // Leaves open just the field that the add handler will read for the current tick.
    connect(m_byAge, &QCheckBox::toggled, this, [this](bool byAge) {
        m_age->setEnabled(byAge);
        m_birth->setEnabled(!byAge);
    });
    connect(addClass, &QPushButton::clicked, this, [this] {
        const QString name = m_className->text().trimmed();
        if (name.isEmpty())
            return;
        // The new class is chosen only if the controller returned an id. Without one the typed
        // name stays in the field for another try, and the chosen class does not change.
        if (const auto id = m_controller.addClass(name)) {
            m_className->clear();
            m_controller.chooseClass(*id);
            emit classesChanged();
        }
    });
    // activated fires on the user's choice, not on setCurrentIndex(), so refresh() can rebuild the
    // box without calling back into chooseClass().
    connect(m_classes, &QComboBox::activated, this, [this](int index) {
        m_controller.chooseClass(m_classes->itemData(index).toLongLong());
        emit classesChanged();
    });
    connect(addPupil, &QPushButton::clicked, this, [this] {
        const QString name = m_name->text().trimmed();
        // A class id of 0 stands for no class chosen. The name was trimmed first, so one made of
        // blanks counts as missing too.
        if (name.isEmpty() || m_controller.classId() == 0) {
            m_report->setPlainText(QStringLiteral("A pupil needs a name and a class."));
            return;
        }
        PupilRecord pupil;
        pupil.name = name;
        pupil.sex = static_cast<Sex>(m_sex->currentData().toInt());
        // Fills either the age or the birth date, not both; the field left unset tells refresh()
        // which one to show.
        if (m_byAge->isChecked())
            pupil.age = m_age->value();
        else
            pupil.birthDate = m_birth->date();
        pupil.schoolId = m_schoolId->text().trimmed();
        // Only the name and the ID are cleared, so sex and date or age carry over to the next
        // pupil. If the controller refuses, the form stays as typed and the report keeps its old
        // text.
        if (m_controller.addPupil(pupil)) {
            m_name->clear();
            m_schoolId->clear();
            m_report->setPlainText(QStringLiteral("%1 added.").arg(name));
        }
    });
    connect(import, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(
            this, QStringLiteral("Import a class list"), QString(),
            QStringLiteral("Class lists (*.csv *.txt);;All files (*)"));
        // A cancelled dialog returns an empty path.
        if (!path.isEmpty())
            importFile(path);
    });
    // The signal covers later changes; the direct call after it fills the page with what the
    // controller already holds.
    connect(&m_controller, &ResultsController::classShown, this, [this] { refresh(); });
    refresh();
}

void ClassPage::importFile(const QString& path) {
    // Checked before the file is touched, since an import needs a class to put the pupils in.
    if (m_controller.classId() == 0) {
        m_report->setPlainText(QStringLiteral("Make or choose a class first: nothing was "
                                              "imported."));
        return;
    }
    // The controller does the reading and gets today's date along with the path. The page shows
    // the summary it returns, in place of the previous report.
    const ImportOutcome outcome = m_controller.importClassList(path, QDate::currentDate());
    m_report->setPlainText(outcome.summary);
}

// Rebuilds both lists from the controller. Clearing the box loses its selection, so the choice is
// set again from the controller's class id and not from the box.
void ClassPage::refresh() {
    const qint64 chosen = m_controller.classId();
    m_classes->clear();
    for (const ClassRecord& record : m_controller.classes())
        m_classes->addItem(record.name, record.id);
    // findData() gives -1 when no item carries the id, as with no class chosen, and index -1
    // leaves the box showing no choice.
    m_classes->setCurrentIndex(m_classes->findData(chosen));
    const QList<PupilRecord>& pupils = m_controller.pupils();
    // Drops surplus rows when the new class is smaller. In rows that stay, setItem() deletes the
    // old item and the table owns the new one.
    m_pupils->setRowCount(static_cast<int>(pupils.size()));
    for (int row = 0; row < pupils.size(); ++row) {
        const PupilRecord& pupil = pupils[row];
        // A birth date goes before an age: a pupil with a date shows as 2012-03-05, one with only
        // an age as "age 12", and one with neither gets a blank cell.
        const QString born = pupil.birthDate ? pupil.birthDate->toString(Qt::ISODate)
                             : pupil.age     ? QStringLiteral("age %1").arg(*pupil.age)
                                             : QString();
        const QStringList cells{pupil.name, sexText(pupil.sex), born, pupil.schoolId};
        for (int column = 0; column < cells.size(); ++column)
            m_pupils->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
}
