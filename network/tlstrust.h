#pragma once

#include <QByteArray>
#include <QSslConfiguration>

// Adds the certificates in pem to the trusted roots of every new TLS connection.
// Verification itself is never relaxed.
void addTrustedCertificates(const QByteArray &pem);

// Starts adding the certificates compiled in from TRUSTED_CA_FILE, if any, on a thread of
// its own: the system roots must be read first, which takes longer than showing the window.
void installCompiledTrust();

// Waits until installCompiledTrust() is done. Call before the program ends.
void waitForCompiledTrust();

// The TLS configuration every connection uses, the compiled-in roots included: waits for
// installCompiledTrust() where it is still running.
QSslConfiguration trustedConfiguration();
