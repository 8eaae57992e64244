#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool writeFile(const QString &path, const QByteArray &content)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Sandbox::Sandbox(const QString &workingFolder) : previous(QDir::currentPath())
{
    if (!dir.isValid())
        return;
    const QString working = workingFolder.isEmpty() ? dir.path() : dir.filePath(workingFolder);
    valid = QDir().mkpath(working) && QDir::setCurrent(working);
}

Sandbox::~Sandbox()
{
    QDir::setCurrent(previous);
}

TmpDirSandbox::TmpDirSandbox()
    : previous(qgetenv("TMPDIR")), wasSet(qEnvironmentVariableIsSet("TMPDIR"))
{
    if (dir.isValid())
        qputenv("TMPDIR", QFile::encodeName(dir.path()));
}

TmpDirSandbox::~TmpDirSandbox()
{
    if (wasSet)
        qputenv("TMPDIR", previous);
    else
        qunsetenv("TMPDIR");
}
