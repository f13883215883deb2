// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ResultsController.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QTableWidget;

// Classes and their pupils: a new class, a pupil added by hand, a class list
// imported from CSV with every row left out reported by its line.
class ClassPage : public QWidget {
    Q_OBJECT
public:
    explicit ClassPage(ResultsController& controller, QWidget* parent = nullptr);

    // Imports path into the chosen class and shows what came of it; the
    // window's file dialog ends here.
    void importFile(const QString& path);
    void refresh();

signals:
    void classesChanged();

private:
    ResultsController& m_controller;
    QLineEdit* m_className;
    QComboBox* m_classes;
    QLineEdit* m_name;
    QComboBox* m_sex;
    QCheckBox* m_byAge;
    QDateEdit* m_birth;
    QSpinBox* m_age;
    QLineEdit* m_schoolId;
    QPlainTextEdit* m_report;
    QTableWidget* m_pupils;
};
