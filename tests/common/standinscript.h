#pragma once

#include <QByteArray>
#include <QString>

// Writes a /bin/sh script standing in for an outside program and makes it executable.
bool writeStandInScript(const QString &path, const QByteArray &body);
