/*
 * A local HTTP/1.1 server over TLS for tests. It answers each request from, in order, a handler, a
 * per-route sequence, a fixed route, a served folder, or else a 404. Its certificates come from
 * two test authorities built once per process with libcrypto, and only the first authority is
 * handed to addTrustedCertificates. Each accepted socket carries a Connection that buffers input,
 * parses pipelined requests one at a time and streams each answer in pieces as the socket drains,
 * with optional delays, chunked encoding, byte ranges, drops and stalls. Every request is
 * recorded, and the number being answered at once is counted along with its peak.
 */
#include "testhttpsserver.h"

#include "network/tlstrust.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocale>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// The PEM texts of one authority certificate, and of a localhost server certificate and key that
// it signed.
struct Authority {
    QByteArray authorityPem;
    QByteArray serverCertificatePem;
    QByteArray serverKeyPem;
};

// Both authorities; error holds the first failure and stays empty when both were made.
struct TestPki {
    Authority trusted;
    Authority untrusted;
    QString error;
};

// Certificates are made with libcrypto itself rather than the openssl command, which a
// Windows machine (or Wine) does not have.
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// Runs the given PEM writer into a memory BIO and copies out what it wrote. Returns an empty array
// when the BIO cannot be made or the writer fails.
QByteArray pemOf(int (*write)(BIO *, const void *), const void *object)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || !write(bio.get(), object))
        return {};
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

// Adapts PEM_write_bio_X509 to the signature pemOf takes.
int writeCertificate(BIO *bio, const void *certificate)
{
    return PEM_write_bio_X509(bio, static_cast<X509 *>(const_cast<void *>(certificate)));
}

// Writes the key with no cipher or passphrase, so QSslKey can load it directly.
int writeKey(BIO *bio, const void *key)
{
    return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY *>(const_cast<void *>(key)), nullptr,
                                    nullptr, 0, nullptr, nullptr);
}

// Valid for two days from an hour ago (clocks of client and server may differ a little),
// signed by issuer (itself when null) with issuerKey.
Certificate makeCertificate(EVP_PKEY *key, const QByteArray &commonName, long serial, X509 *issuer,
                            EVP_PKEY *issuerKey,
                            const std::vector<std::pair<int, const char *>> &extensions)
{
    Certificate certificate(X509_new(), &X509_free);
    X509 *x509 = certificate.get();
    X509_NAME *subject = X509_get_subject_name(x509);
    // Version value 2 means X.509 v3, which the extensions below need. With a null issuer, the
    // issuer name is the certificate's own subject, which makes it self-signed.
    bool ok = x509 && X509_set_version(x509, 2)
        && ASN1_INTEGER_set(X509_get_serialNumber(x509), serial)
        && X509_gmtime_adj(X509_getm_notBefore(x509), -3600)
        && X509_gmtime_adj(X509_getm_notAfter(x509), 2 * 24 * 3600) && X509_set_pubkey(x509, key)
        && X509_NAME_add_entry_by_txt(
                  subject, "CN", MBSTRING_UTF8,
                  reinterpret_cast<const unsigned char *>(commonName.constData()), -1, -1, 0)
        && X509_set_issuer_name(x509, issuer ? X509_get_subject_name(issuer) : subject);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The issuer in the context lets the authority key identifier extension find the issuer's key
    // identifier; for a self-signed certificate the issuer is the certificate itself.
    X509V3_set_ctx(&context, issuer ? issuer : x509, x509, nullptr, nullptr, 0);
    for (const auto &[nid, value] : extensions) {
        // Once a step fails, no further extensions are made and ok stays false.
        X509_EXTENSION *extension = ok ? X509V3_EXT_conf_nid(nullptr, &context, nid, value)
                                       : nullptr;
        ok = extension && X509_add_ext(x509, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Any failure leaves the holder null rather than returning a partly made certificate.
    if (!ok || !X509_sign(x509, issuerKey, EVP_sha256()))
        certificate.reset();
    return certificate;
}

bool makeAuthority(const QString &name, Authority *authority, QString *error)
{
    // Fresh P-256 keys are made on each call, so the two authorities share no key.
    Key authorityKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
    Key serverKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
    if (!authorityKey || !serverKey) {
        *error = QStringLiteral("no EC key could be made for the test authority ") + name;
        return false;
    }
    const Certificate authorityCertificate = makeCertificate(
        authorityKey.get(), "Zalvo test authority " + name.toUtf8(), 1, nullptr, authorityKey.get(),
        { { NID_basic_constraints, "critical,CA:TRUE" },
          { NID_key_usage, "critical,keyCertSign,cRLSign" },
          { NID_subject_key_identifier, "hash" } });
    const Certificate serverCertificate = authorityCertificate
        ? makeCertificate(serverKey.get(), "localhost", 2, authorityCertificate.get(),
                          authorityKey.get(),
                          { { NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost" },
                            { NID_basic_constraints, "critical,CA:FALSE" },
                            { NID_key_usage, "critical,digitalSignature,keyEncipherment" },
                            { NID_ext_key_usage, "serverAuth" },
                            { NID_subject_key_identifier, "hash" },
                            { NID_authority_key_identifier, "keyid" } })
        : Certificate(nullptr, &X509_free);
    if (!serverCertificate) {
        *error = QStringLiteral("the certificates of the test authority ") + name
            + QStringLiteral(" could not be made");
        return false;
    }
    authority->authorityPem = pemOf(writeCertificate, authorityCertificate.get());
    authority->serverCertificatePem = pemOf(writeCertificate, serverCertificate.get());
    authority->serverKeyPem = pemOf(writeKey, serverKey.get());
    return true;
}

TestPki makePki()
{
    TestPki pki;
    // The untrusted authority is made only after the trusted one succeeds, so error names the
    // first failure.
    if (makeAuthority(QStringLiteral("trusted"), &pki.trusted, &pki.error))
        makeAuthority(QStringLiteral("untrusted"), &pki.untrusted, &pki.error);
    return pki;
}

const TestPki &testPki()
{
    // Built on first use and kept for the whole process, so key generation runs once however many
    // servers are made.
    static const TestPki pki = makePki();
    return pki;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return QByteArrayLiteral("OK");
    case 206:
        return QByteArrayLiteral("Partial Content");
    case 301:
        return QByteArrayLiteral("Moved Permanently");
    case 302:
        return QByteArrayLiteral("Found");
    case 307:
        return QByteArrayLiteral("Temporary Redirect");
    case 403:
        return QByteArrayLiteral("Forbidden");
    case 404:
        return QByteArrayLiteral("Not Found");
    case 410:
        return QByteArrayLiteral("Gone");
    case 416:
        return QByteArrayLiteral("Range Not Satisfiable");
    case 429:
        return QByteArrayLiteral("Too Many Requests");
    case 500:
        return QByteArrayLiteral("Internal Server Error");
    case 503:
        return QByteArrayLiteral("Service Unavailable");
    default:
        // Any other code gets a generic phrase after its number.
        return QByteArrayLiteral("Status");
    }
}

QByteArray httpDate(const QDateTime &time)
{
    // The C locale keeps day and month names in English whatever the system locale; the time is
    // converted to UTC to match the GMT suffix.
    return QLocale::c()
        .toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

// The first and last byte asked by "bytes=N-" or "bytes=N-M" of a file of size bytes;
// nullopt for any other form.
std::optional<QPair<qint64, qint64>> byteRange(const QByteArray &value, qint64 size)
{
    if (!value.startsWith("bytes="))
        return std::nullopt;
    const QByteArray rangeText = value.mid(6).trimmed();
    const int dash = rangeText.indexOf('-');
    // A missing dash, a leading dash as in "-500", or a comma (several ranges) gives nullopt, and
    // the caller then sends the whole file.
    if (dash <= 0 || rangeText.contains(','))
        return std::nullopt;
    bool ok = false;
    const qint64 first = rangeText.left(dash).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    // For "bytes=100-" on a 1000-byte file the range is 100 to 999. An end past the file, as in
    // "bytes=100-5000", is clamped to 999 too.
    qint64 last = size - 1;
    if (dash + 1 < rangeText.size()) {
        last = qMin(rangeText.mid(dash + 1).toLongLong(&ok), size - 1);
        if (!ok)
            return std::nullopt;
    }
    // first is not checked against size here; withRange answers 416 for that case.
    return qMakePair(first, last);
}

// No more pieces are queued once 256 KiB are waiting in the socket, counting plain and encrypted
// bytes together; the write signals resume pump().
constexpr qint64 writeHighWater = 256 * 1024;
// Piece size used when the response sets no chunkSize.
constexpr qint64 defaultPiece = 64 * 1024;

} // namespace

// --- RecordedRequest ---

QByteArray RecordedRequest::path() const
{
    // Splits at the first '?', so "/a?b=1" gives path "/a" and query "b=1"; without a '?' the
    // query is empty.
    const int mark = target.indexOf('?');
    return mark < 0 ? target : target.left(mark);
}

QByteArray RecordedRequest::query() const
{
    const int mark = target.indexOf('?');
    return mark < 0 ? QByteArray() : target.mid(mark + 1);
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    // Names compare without regard to case, and header() returns the first match.
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

// --- TestResponse ---

TestResponse TestResponse::ok(const QByteArray &body, const QByteArray &contentType)
{
    TestResponse response;
    response.body = body;
    response.headers.append({ QByteArrayLiteral("Content-Type"), contentType });
    return response;
}

TestResponse TestResponse::json(const QByteArray &body, int status)
{
    TestResponse response = ok(body, QByteArrayLiteral("application/json"));
    response.status = status;
    return response;
}

// Unlike ok(), this adds no Content-Type header.
TestResponse TestResponse::error(int status, const QByteArray &body)
{
    TestResponse response;
    response.status = status;
    response.body = body;
    return response;
}

TestResponse TestResponse::redirect(const QByteArray &location, int status)
{
    TestResponse response;
    response.status = status;
    response.headers.append({ QByteArrayLiteral("Location"), location });
    return response;
}

TestResponse TestResponse::file(const QString &path)
{
    TestResponse response;
    response.filePath = path;
    response.headers.append(
        { QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/octet-stream") });
    return response;
}

// A stall keeps the connection open but never answers; a drop aborts the connection at once (see
// startResponse).
TestResponse TestResponse::stall()
{
    TestResponse response;
    response.kind = Kind::Stall;
    return response;
}

TestResponse TestResponse::drop()
{
    TestResponse response;
    response.kind = Kind::Drop;
    return response;
}

TestResponse TestResponse::tooManyRequests(const QByteArray &retryAfter)
{
    TestResponse response = error(429, "slow down");
    response.headers.append({ QByteArrayLiteral("Retry-After"), retryAfter });
    return response;
}

TestResponse TestResponse::endless(int status)
{
    // An empty-bodied answer turned into a chunked stream of 'x' bytes with no end, since
    // startResponse sets remaining to the largest qint64 for it.
    TestResponse response = ok({});
    response.kind = Kind::Endless;
    response.status = status;
    response.chunkedTransfer = true;
    return response;
}

// --- TestHttpsServer ---

// Lives as a child of its socket, so both go together.
struct TestHttpsServer::Connection : QObject {
    // Being a child of the socket, this object is deleted when the socket's deleteLater runs on
    // disconnect, taking its file and pending timers with it.
    explicit Connection(QSslSocket *peer) : QObject(peer), socket(peer) {}

    QSslSocket *socket;
    QByteArray input;
    bool busy = false; // a response is going out
    bool silent = false; // stalled or dropped: nothing more is answered
    bool pausing = false; // between two delayed pieces
    bool answering = false; // a request of this connection is counted as open
    TestResponse response;
    // The open file of a file response; it is owned by this object and deleted when the response
    // finishes.
    QFile *file = nullptr;
    // Body bytes already sent. This is the slice position in an in-memory body and the count
    // checked against dropAfterBytes.
    qint64 offset = 0;
    // Body bytes still to send.
    qint64 remaining = 0;
};

TestHttpsServer::TestHttpsServer(Certificate certificate, QObject *parent) : QTcpServer(parent)
{
    const TestPki &pki = testPki();
    if (!pki.error.isEmpty()) {
        error = pki.error;
        return;
    }
    // This runs for either kind of server. The untrusted authority is never handed over, so a
    // server built with it presents a chain the client was not given.
    trustTestAuthority();
    const Authority &authority = certificate == Certificate::Trusted ? pki.trusted : pki.untrusted;
    certificatePem = authority.serverCertificatePem;
    keyPem = authority.serverKeyPem;
    // Reading both back through Qt here catches PEM that the socket setup in incomingConnection
    // could not use.
    if (QSslKey(keyPem, QSsl::Ec).isNull() || QSslCertificate(certificatePem).isNull()) {
        error = QStringLiteral("the generated server certificate or key cannot be read");
        return;
    }
    // Port 0 lets the system pick a free port, which serverPort() reports afterwards.
    if (!listen(QHostAddress::LocalHost, 0))
        error = errorString();
}

TestHttpsServer::~TestHttpsServer() = default;

QString TestHttpsServer::baseUrl() const
{
#ifdef Q_OS_WIN
    // libcurl's Schannel back end (7.88) matches the host only against the certificate's
    // DNS names, never its IP addresses.
    return QStringLiteral("https://localhost:") + QString::number(serverPort());
#else
    return QStringLiteral("https://127.0.0.1:") + QString::number(serverPort());
#endif
}

void TestHttpsServer::on(const QByteArray &method, const QByteArray &path,
                         const TestResponse &response)
{
    // Routes are keyed as "METHOD path", for example "GET /x", and matched against the path
    // without its query. A second call with the same key replaces the first.
    routes.insert(method + ' ' + path, response);
}

void TestHttpsServer::setHandler(Handler newHandler)
{
    handler = std::move(newHandler);
}

void TestHttpsServer::serveDirectory(const QByteArray &urlPrefix, const QString &directory)
{
    directories.append({ urlPrefix, directory });
}

void TestHttpsServer::onSequence(const QByteArray &method, const QByteArray &path,
                                 const QList<TestResponse> &responses)
{
    // Uses the same key as on(), and replaces any earlier sequence for that key.
    sequences.insert(method + ' ' + path, responses);
}

QByteArray TestHttpsServer::lastModifiedOf(const QString &filePath)
{
    return httpDate(QFileInfo(filePath).lastModified());
}

QByteArray TestHttpsServer::etagOf(const QString &filePath)
{
    const QFileInfo info(filePath);
    // Quoted hex of the modification time in milliseconds and of the size; 4096 ms and 255 bytes
    // give "1000-ff" in quotes. withRange adds this same value when a response has no ETag.
    return '"' + QByteArray::number(info.lastModified().toMSecsSinceEpoch(), 16) + '-'
        + QByteArray::number(info.size(), 16) + '"';
}

void TestHttpsServer::trustTestAuthority()
{
    // The static flag hands the authority over at most once per process, however many servers are
    // made.
    static bool trusted = false;
    if (trusted || !testPki().error.isEmpty())
        return;
    addTrustedCertificates(testPki().trusted.authorityPem);
    trusted = true;
}

QByteArray TestHttpsServer::authorityPem()
{
    return testPki().trusted.authorityPem;
}

void TestHttpsServer::incomingConnection(qintptr socketDescriptor)
{
    // Parented to the server, so it is deleted with the server if still open.
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    // Counted as soon as the descriptor is taken, before the handshake.
    ++connections;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(certificatePem));
    configuration.setPrivateKey(QSslKey(keyPem, QSsl::Ec));
    // The server asks the client for no certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(configuration);

    auto *connection = new Connection(socket);
    // Data is read even on a silent connection, so it is thrown away instead of piling up in the
    // socket.
    connect(socket, &QSslSocket::readyRead, this, [this, connection] {
        const QByteArray data = connection->socket->readAll();
        if (connection->silent)
            return;
        connection->input += data;
        readRequests(connection);
    });
    // Both write signals drive pump(), so more pieces go out as the plain and encrypted buffers
    // drain.
    connect(socket, &QSslSocket::bytesWritten, this, [this, connection] { pump(connection); });
    connect(socket, &QSslSocket::encryptedBytesWritten, this,
            [this, connection] { pump(connection); });
    // If the client leaves mid-answer, this marks the open request as done; the deleteLater below
    // then frees the socket and the Connection.
    connect(socket, &QSslSocket::disconnected, this,
            [this, connection] { endRequest(connection); });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
}

void TestHttpsServer::readRequests(Connection *connection)
{
    // Loops to handle several pipelined requests in one buffer, but stops while a response is
    // busy. finishResponse calls back in for the rest.
    while (!connection->busy && !connection->silent) {
        QByteArray &input = connection->input;
        const int headEnd = input.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        // Splitting on '\n' and trimming removes the '\r' from each line.
        const QList<QByteArray> lines = input.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        RecordedRequest request;
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            if (colon > 0)
                request.headers.append(
                    { lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed() });
        }
        // A missing or unreadable Content-Length gives 0, so only length-delimited bodies are
        // read. Until the whole body has arrived, the request stays in input.
        const qint64 bodyLength = request.header(QByteArrayLiteral("Content-Length")).toLongLong();
        if (input.size() < headEnd + 4 + bodyLength)
            return;
        request.body = input.mid(headEnd + 4, int(bodyLength));
        input.remove(0, headEnd + 4 + int(bodyLength));

        received.append(request);
        // answering lets endRequest lower openCount only once, whether the answer finishes or the
        // socket disconnects first.
        connection->answering = true;
        // openCount counts requests being answered across all connections, and openPeak keeps its
        // highest value.
        openPeak = qMax(openPeak, ++openCount);
        emit requestReceived();
        startResponse(connection, withRange(request, responseFor(request)));
    }
}

TestResponse TestHttpsServer::responseFor(const RecordedRequest &request)
{
    if (handler) {
        // The handler can decline with nullopt and leave the lookups below to answer.
        if (std::optional<TestResponse> response = handler(request))
            return *response;
    }
    const auto sequence = sequences.find(request.method + ' ' + request.path());
    if (sequence != sequences.end() && !sequence.value().isEmpty()) {
        QList<TestResponse> &responses = sequence.value();
        // Each request takes the next response, but the last one stays and answers every later
        // request: with [A, B], the requests get A, B, B, and so on.
        return responses.size() > 1 ? responses.takeFirst() : responses.constFirst();
    }
    const auto route = routes.constFind(request.method + ' ' + request.path());
    if (route != routes.constEnd())
        return route.value();
    if (request.method == "GET") {
        for (const auto &directory : directories) {
            if (!request.path().startsWith(directory.first))
                continue;
            // The rest of the path is percent-decoded and joined to the folder. After cleanPath
            // the result must still lie inside that folder, so a path like prefix plus "../x" that
            // leads outside is skipped.
            const QString relative = QUrl::fromPercentEncoding(
                request.path().mid(directory.first.size()));
            const QString path = QDir::cleanPath(directory.second + QLatin1Char('/') + relative);
            if (path.startsWith(QDir::cleanPath(directory.second) + QLatin1Char('/'))
                && QFileInfo(path).isFile())
                return TestResponse::file(path);
        }
    }
    return TestResponse::error(404, QByteArrayLiteral("not found"));
}

TestResponse TestHttpsServer::withRange(const RecordedRequest &request, TestResponse response) const
{
    // Only plain 200 answers serving a file get validators and ranges; errors, redirects and
    // stalls pass through unchanged.
    if (response.filePath.isEmpty() || response.status != 200
        || response.kind != TestResponse::Kind::Answer)
        return response;
    const QFileInfo info(response.filePath);
    QByteArray etag;
    for (const auto &header : qAsConst(response.headers)) {
        if (header.first.compare("ETag", Qt::CaseInsensitive) == 0)
            etag = header.second;
    }
    // An ETag the response already set is kept, and If-Range is compared against it.
    if (etag.isEmpty()) {
        etag = etagOf(response.filePath);
        response.headers.append({ QByteArrayLiteral("ETag"), etag });
    }
    const QByteArray lastModified = httpDate(info.lastModified());
    response.headers.append({ QByteArrayLiteral("Last-Modified"), lastModified });
    // With rangesIgnored, validators are still sent but Accept-Ranges is not, and every Range
    // request gets the whole file.
    if (rangesIgnored)
        return response;
    response.headers.append({ QByteArrayLiteral("Accept-Ranges"), QByteArrayLiteral("bytes") });
    if (!request.hasHeader("Range"))
        return response;
    const QByteArray ifRange = request.header("If-Range");
    // An If-Range that matches neither validator gets the whole file with its original status.
    if (!ifRange.isEmpty() && ifRange != etag && ifRange != lastModified)
        return response;
    const qint64 size = info.size();
    const auto range = byteRange(request.header("Range"), size);
    if (!range)
        return response;
    if (range->first >= size || range->first > range->second) {
        TestResponse refused = TestResponse::error(416);
        refused.headers.append(
            { QByteArrayLiteral("Content-Range"), "bytes */" + QByteArray::number(size) });
        return refused;
    }
    response.status = 206;
    response.fileOffset = range->first;
    // "bytes=100-199" on 1000 bytes gives offset 100, length 100 and Content-Range "bytes
    // 100-199/1000".
    response.fileLength = range->second - range->first + 1;
    response.headers.append({ QByteArrayLiteral("Content-Range"),
                              "bytes " + QByteArray::number(range->first) + '-'
                                  + QByteArray::number(range->second) + '/'
                                  + QByteArray::number(size) });
    return response;
}

void TestHttpsServer::endRequest(Connection *connection)
{
    // A second call does nothing, which lets both a disconnect and a finished answer call it.
    if (connection->answering) {
        connection->answering = false;
        --openCount;
    }
}

void TestHttpsServer::startResponse(Connection *connection, const TestResponse &response)
{
    if (response.answerDelayMs > 0) {
        // Busy keeps further requests waiting; pausing keeps pump() away meanwhile.
        connection->busy = true;
        connection->pausing = true;
        // A copy with no delay is answered when the timer fires. The timer is tied to connection,
        // so it is dropped if the connection is deleted first.
        TestResponse later = response;
        later.answerDelayMs = 0;
        QTimer::singleShot(response.answerDelayMs, connection, [this, connection, later] {
            connection->pausing = false;
            startResponse(connection, later);
        });
        return;
    }
    if (response.kind == TestResponse::Kind::Stall) {
        // A stall leaves busy false but silent true, so no further request is read or answered
        // while the socket stays open.
        connection->silent = true;
        return;
    }
    // A drop marks the request done and aborts, discarding anything still queued.
    if (response.kind == TestResponse::Kind::Drop) {
        connection->silent = true;
        endRequest(connection);
        connection->socket->abort();
        return;
    }

    connection->busy = true;
    connection->response = response;
    connection->offset = 0;
    connection->remaining = response.body.size();
    // An endless response keeps remaining huge, so pump() keeps writing until the socket goes
    // away.
    if (response.kind == TestResponse::Kind::Endless)
        connection->remaining = std::numeric_limits<qint64>::max();
    if (!response.filePath.isEmpty()) {
        connection->file = new QFile(response.filePath, connection);
        connection->file->open(QIODevice::ReadOnly);
        connection->file->seek(response.fileOffset);
        // A negative fileLength means no range, so the file is sent from fileOffset to its end;
        // withRange sets both values for a 206.
        connection->remaining = response.fileLength >= 0
            ? response.fileLength
            : connection->file->size() - response.fileOffset;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + reasonPhrase(response.status) + "\r\n";
    if (response.chunkedTransfer)
        head += "Transfer-Encoding: chunked\r\n";
    // Content-Length is sent with any non-chunked answer, and with chunked encoding only when
    // contentLength asks for it. contentLength also overrides the real size in that header.
    if (!response.chunkedTransfer || response.contentLength >= 0) {
        const qint64 announced = response.contentLength >= 0 ? response.contentLength
                                                             : connection->remaining;
        head += "Content-Length: " + QByteArray::number(announced) + "\r\n";
    }
    for (const auto &header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    head += "\r\n";
    // The whole head is queued in one write before any body piece.
    connection->socket->write(head);
    pump(connection);
}

void TestHttpsServer::pump(Connection *connection)
{
    if (!connection->busy || connection->pausing)
        return;
    const TestResponse &response = connection->response;
    QSslSocket *socket = connection->socket;
    // Stops when the body is done or enough is queued; the write signals call pump() again to
    // continue.
    while (connection->remaining > 0
           && socket->bytesToWrite() + socket->encryptedBytesToWrite() < writeHighWater) {
        qint64 size = qMin(connection->remaining,
                           response.chunkSize > 0 ? qint64(response.chunkSize) : defaultPiece);
        // dropAfterBytes is counted against offset. With 1000, pieces are cut to end at byte 1000,
        // and the next pass closes the connection instead of writing, unless the body ended
        // exactly there.
        if (response.dropAfterBytes >= 0) {
            const qint64 allowed = response.dropAfterBytes - connection->offset;
            if (allowed <= 0) {
                // Out through the TLS layer first, so that the client gets them.
                connection->silent = true;
                connection->busy = false;
                endRequest(connection);
                socket->flush();
                socket->disconnectFromHost();
                return;
            }
            size = qMin(size, allowed);
        }
        // Endless answers are filled with 'x' bytes, files are read from their current position,
        // and in-memory bodies are sliced at offset.
        const QByteArray piece = connection->file ? connection->file->read(size)
            : response.kind == TestResponse::Kind::Endless
            ? QByteArray(int(size), 'x')
            : response.body.mid(int(connection->offset), int(size));
        // A file shorter than announced ends the body early instead of looping on empty reads.
        if (piece.isEmpty()) {
            connection->remaining = 0;
            break;
        }
        // Each chunk is its size in hex, CRLF, the data and CRLF, so 4096 bytes go out as
        // "1000\r\n", the data, then "\r\n".
        if (response.chunkedTransfer)
            socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        else
            socket->write(piece);
        connection->offset += piece.size();
        connection->remaining -= piece.size();
        bodyBytes += piece.size();
        // With chunkDelayMs, one piece goes out per timer tick, and pausing keeps the write
        // signals from sending more in between.
        if (response.chunkDelayMs > 0 && connection->remaining > 0) {
            connection->pausing = true;
            QTimer::singleShot(response.chunkDelayMs, connection, [this, connection] {
                connection->pausing = false;
                pump(connection);
            });
            return;
        }
    }
    if (connection->remaining == 0) {
        // The zero-size chunk ends a chunked body.
        if (response.chunkedTransfer)
            socket->write("0\r\n\r\n");
        finishResponse(connection);
    }
}

void TestHttpsServer::finishResponse(Connection *connection)
{
    // Copied, since readRequests below can start the next response, which overwrites
    // connection->response.
    const TestResponse response = connection->response;
    connection->busy = false;
    endRequest(connection);
    delete connection->file;
    connection->file = nullptr;
    // closeAfterBody closes the connection after the queued data goes out. hangAfterBody keeps it
    // open but answers nothing more. Otherwise the next buffered request is answered.
    if (response.closeAfterBody) {
        connection->silent = true;
        connection->socket->disconnectFromHost();
    } else if (response.hangAfterBody) {
        connection->silent = true;
    } else {
        readRequests(connection);
    }
}
