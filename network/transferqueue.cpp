/*
 * Takes files to fetch on the owner's thread. Those that need no transfer are answered at once,
 * and the rest go to a worker made on first need. The file also maps content names to their
 * partial files and clears partial files no longer wanted. Early answers go out through a queued
 * call, so fileFinished fires only after enqueue has returned, just as the worker's results do.
 */
#include "transferqueue.h"

#include "network/contentname.h"
#include "network/curlapi.h"
#include "network/partialrecord.h"
#include "network/tlstrust.h"
#include "network/transferworker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>

Q_LOGGING_CATEGORY(lcTransfer, "zalvo.transfer")

namespace {

// Lets folders be given with or without their trailing slash.
QString withSlash(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Every root the TLS configuration trusts now: the system's, the compiled-in CA and any
// added since. Read on the owner's thread, where the configuration is changed.
QByteArray trustedPem()
{
    QList<QSslCertificate> certificates = trustedConfiguration().caCertificates();
    // Nothing set yet means the system roots, loaded on demand.
    if (certificates.isEmpty())
        certificates = QSslConfiguration::systemCaCertificates();
    // libcurl parses the whole list for every new connection: each root once.
    QSet<QByteArray> seen;
    QByteArray pem;
    // The SHA-256 digest is the identity of a root, so a root that appears in the configuration
    // twice goes into the PEM once.
    for (const QSslCertificate &certificate : qAsConst(certificates)) {
        const QByteArray digest = certificate.digest(QCryptographicHash::Sha256);
        if (!seen.contains(digest)) {
            seen.insert(digest);
            pem += certificate.toPem();
        }
    }
    // Built only when the worker is made, and handed to it as one PEM block.
    return pem;
}

} // namespace

// Uses the default TransferDisk, the Platform calls.
TransferQueue::TransferQueue(const AppConfig &settings, QObject *parent)
    : TransferQueue(settings, TransferDisk(), parent)
{
}

TransferQueue::TransferQueue(const AppConfig &settings, const TransferDisk &diskCalls,
                             QObject *parent)
    : QObject(parent), config(settings), disk(diskCalls)
{
    // Registered so that both types can travel through queued signal and lambda calls to the
    // owner's thread.
    qRegisterMetaType<TransferResult>();
    qRegisterMetaType<TransferProgress>();
}

// The trusted roots are read here, on the owner's thread, only when the first file actually needs
// fetching.
TransferWorker &TransferQueue::ensureWorker()
{
    if (!worker) {
        worker = std::make_unique<TransferWorker>(this, config, disk, trustedPem());
    }
    return *worker;
}

TransferQueue::~TransferQueue()
{
    // Joined here, while the worker may still post its last reports to this object.
    worker.reset();
}

// The first check that matches decides the outcome without a transfer: an unsafe name, no folder,
// the target already present, or libcurl not available.
void TransferQueue::enqueue(const QString &folder, const QUrl &url)
{
    TransferResult result;
    result.folder = folder;
    result.url = url;
    const QString name = ContentName::of(url);
    if (!ContentName::isSafe(name)) {
        qCDebug(lcTransfer) << "name refused:" << url.toString();
        result.outcome = TransferOutcome::RefusedName;
    } else if (folder.isEmpty()) {
        result.outcome = TransferOutcome::Failed;
    } else if (QFileInfo::exists(withSlash(folder) + name)) {
        result.outcome = TransferOutcome::AlreadyPresent;
    } else if (!CurlApi::get()) {
        result.outcome = TransferOutcome::Failed;
    } else {
        ensureWorker().enqueue(folder, url, name);
        return;
    }
    // Captures a copy of result, so the queued emit does not depend on this call's locals.
    QMetaObject::invokeMethod(
        this, [this, result] { emit fileFinished(result); }, Qt::QueuedConnection);
}

void TransferQueue::cancelAll()
{
    if (worker)
        worker->cancelAll();
}

// Always ends in "/", which callers such as removeStalePartials rely on.
QString TransferQueue::partialFolder(const QString &folder)
{
    return withSlash(folder) + ContentName::partialFolderName() + QLatin1Char('/');
}

QString TransferQueue::partialFile(const QString &folder, const QString &name)
{
    return partialFolder(folder) + PartialFolder::fileName(name);
}

// Stops if the partial folder cannot be settled. Otherwise it takes over earlier leftovers, then
// removes every entry not owned by a wanted name, along with any record temporary even of a wanted
// name. The final rmdir succeeds only if the folder ended empty.
void TransferQueue::removeStalePartials(const QString &folder, const QStringList &names)
{
    const QString partials = partialFolder(folder);
    // chopped(1) drops the trailing slash that partialFolder adds.
    if (!PartialFolder::settle(partials.chopped(1)))
        return;
    PartialFolder::takeOverEarlier(partials);
    QSet<QString> wanted;
    for (const QString &name : names)
        wanted.insert(PartialFolder::fileName(name));
    const QStringList entries = QDir(partials).entryList(QDir::Files | QDir::Hidden | QDir::System
                                                         | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        // A record's temporary is left only by a write that failed.
        if (wanted.contains(PartialFolder::ownerOf(entry))
            && !entry.endsWith(PartialFolder::recordSuffix() + QStringLiteral(".new")))
            continue;
        QFile::remove(partials + entry);
    }
    QDir(withSlash(folder)).rmdir(ContentName::partialFolderName());
}
