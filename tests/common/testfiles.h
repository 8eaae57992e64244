#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Writes content to path, creating the folders on the way; true when all of it was written.
bool writeFile(const QString &path, const QByteArray &content);

// The whole content of path; a null array when it cannot be read.
QByteArray readFile(const QString &path);

// Whether this Windows program runs under Wine (false on every other platform).
bool runningUnderWine();

// Makes link a symbolic link to target (a file or a folder). An empty text when it did,
// otherwise why it could not: Wine 8 answers success and makes nothing; Windows makes one
// only in developer mode or with administrator rights.
QString makeSymbolicLink(const QString &target, const QString &link);

// A fresh temporary folder as the working directory for as long as the object lives (the
// previous one comes back afterwards). workingFolder, when given, is a folder inside it,
// created, that becomes the working directory instead.
class Sandbox
{
public:
    explicit Sandbox(const QString &workingFolder = QString());
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    bool isValid() const { return valid; }
    QString path() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
    QString previous;
    bool valid = false;
};

// A fresh temporary folder as TMPDIR for as long as the object lives (the previous value
// comes back afterwards), so that the temporary files of the code under test go with it.
class TmpDirSandbox
{
public:
    TmpDirSandbox();
    ~TmpDirSandbox();
    TmpDirSandbox(const TmpDirSandbox &) = delete;
    TmpDirSandbox &operator=(const TmpDirSandbox &) = delete;

    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
    QByteArray previous;
    bool wasSet = false;
};

// Until destroyed, writes past a size fail (EFBIG) in the whole process, as on a full disk;
// SIGXFSZ, which would end the process, is ignored meanwhile. Only where the system has such
// a limit: elsewhere apply() leaves applied false.
class FileSizeLimit
{
public:
    FileSizeLimit() = default;
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    void apply(qint64 bytes);

    bool applied = false;

private:
    qint64 savedLimit = -1;
    void (*savedHandler)(int) = nullptr;
};
