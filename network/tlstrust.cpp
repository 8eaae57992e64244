#include "tlstrust.h"

#include "buildconfig.h"

#include <QSslCertificate>
#include <QSslConfiguration>

void addTrustedCertificates(const QByteArray &pem)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
    if (certificates.isEmpty())
        return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(configuration.caCertificates() + certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void installCompiledTrust()
{
    addTrustedCertificates(QByteArrayLiteral(ZALVO_TRUSTED_CA_PEM));
}
