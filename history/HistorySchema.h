// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QStringList>

// The database's schema as numbered steps: step n brings a database at
// version n - 1 (PRAGMA user_version) to version n, and runs once, in a
// transaction of its own that also records n. A step is never changed once
// released; a change to the schema is a new step.
const QList<QStringList>& schemaMigrations();

inline int latestSchemaVersion() {
    return static_cast<int>(schemaMigrations().size());
}
