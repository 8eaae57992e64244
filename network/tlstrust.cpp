#include "tlstrust.h"

#include "buildconfig.h"

#include <QSslCertificate>
#include <QSslConfiguration>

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
    addTrustedCertificates(QByteArrayLiteral(ZALVO_TRUSTED_CA_PEM));
}
