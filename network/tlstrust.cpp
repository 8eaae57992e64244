#include "tlstrust.h"

#include "buildconfig.h"

#include <QSslCertificate>

#include <future>

namespace {

// Touched on the thread that called installCompiledTrust() only.
std::future<void> &pendingTrust()
{
    static std::future<void> pending;
    return pending;
}

} // namespace

void addTrustedCertificates(const QByteArray &pem)
{
    // Parsing even an empty text loads and initialises the TLS library, which the start-up
    // would otherwise pay before the window shows; without a CA there is nothing to add.
    if (pem.trimmed().isEmpty())
        return;
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
    if (certificates.isEmpty())
        return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> trusted = configuration.caCertificates();
    // Setting the list turns off on-demand loading of the system roots, so an empty
    // list (roots not loaded yet) is filled from the system store first.
    if (trusted.isEmpty())
        trusted = QSslConfiguration::systemCaCertificates();
    configuration.setCaCertificates(trusted + certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void installCompiledTrust()
{
    const QByteArray pem = QByteArrayLiteral(ZALVO_TRUSTED_CA_PEM);
    if (pem.trimmed().isEmpty() || pendingTrust().valid())
        return;
    pendingTrust() = std::async(std::launch::async, [pem] { addTrustedCertificates(pem); });
}

void waitForCompiledTrust()
{
    if (pendingTrust().valid())
        pendingTrust().get();
}

QSslConfiguration trustedConfiguration()
{
    waitForCompiledTrust();
    return QSslConfiguration::defaultConfiguration();
}
