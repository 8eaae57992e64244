/*
 * Writes an owner-only executable file that starts with a /bin/sh line and then the given body,
 * returning false if any step fails.
 */
#include "standinscript.h"

#include <QFile>

bool writeStandInScript(const QString &path, const QByteArray &body)
{
    const QByteArray script = "#!/bin/sh\n" + body;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(script) == script.size()
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
