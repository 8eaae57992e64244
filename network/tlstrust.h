#pragma once

#include <QByteArray>

// Adds the certificates in pem to the trusted roots of every new TLS connection.
// Verification itself is never relaxed.
void addTrustedCertificates(const QByteArray &pem);

// The certificates compiled in from TRUSTED_CA_FILE, if any.
void installCompiledTrust();
