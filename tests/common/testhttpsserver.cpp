#include "testhttpsserver.h"

#include "network/tlstrust.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocale>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <limits>
#include <optional>

namespace {

struct Authority {
    QByteArray authorityPem;
    QByteArray serverCertificatePem;
    QByteArray serverKeyPem;
};

struct TestPki {
    Authority trusted;
    Authority untrusted;
    QString error;
};

bool runOpenssl(const QString &directory, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.setWorkingDirectory(directory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        *error = QStringLiteral("openssl ") + arguments.join(QLatin1Char(' '))
            + QStringLiteral(": ") + process.errorString() + QLatin1Char('\n')
            + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

bool makeAuthority(const QString &directory, const QString &name, Authority *authority,
                   QString *error)
{
    const QString ec = QStringLiteral("ec_paramgen_curve:prime256v1");
    const QString caKey = name + QStringLiteral("-ca.key");
    const QString caPem = name + QStringLiteral("-ca.pem");
    const QString serverKey = name + QStringLiteral("-server.key");
    const QString serverCsr = name + QStringLiteral("-server.csr");
    const QString serverPem = name + QStringLiteral("-server.pem");
    const bool made
        = runOpenssl(
              directory,
              { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("ec"), QStringLiteral("-pkeyopt"), ec, QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), caKey, QStringLiteral("-out"), caPem,
                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=Zalvo test authority ") + name, QStringLiteral("-addext"),
                QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                QStringLiteral("keyUsage=critical,keyCertSign,cRLSign") },
              error)
        && runOpenssl(directory,
                      { QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                        QStringLiteral("ec"), QStringLiteral("-pkeyopt"), ec,
                        QStringLiteral("-nodes"), QStringLiteral("-keyout"), serverKey,
                        QStringLiteral("-out"), serverCsr, QStringLiteral("-subj"),
                        QStringLiteral("/CN=localhost") },
                      error)
        && runOpenssl(directory,
                      { QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                        serverCsr, QStringLiteral("-CA"), caPem, QStringLiteral("-CAkey"), caKey,
                        QStringLiteral("-set_serial"), QStringLiteral("2"), QStringLiteral("-days"),
                        QStringLiteral("2"), QStringLiteral("-extfile"),
                        QStringLiteral("server.ext"), QStringLiteral("-out"), serverPem },
                      error);
    if (!made)
        return false;
    authority->authorityPem = readFile(directory + QLatin1Char('/') + caPem);
    authority->serverCertificatePem = readFile(directory + QLatin1Char('/') + serverPem);
    authority->serverKeyPem = readFile(directory + QLatin1Char('/') + serverKey);
    return true;
}

TestPki makePki()
{
    TestPki pki;
    QTemporaryDir directory;
    if (!directory.isValid()) {
        pki.error = QStringLiteral("no temporary folder for the certificates");
        return pki;
    }
    if (!writeFile(directory.filePath(QStringLiteral("server.ext")),
                   "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                   "basicConstraints=critical,CA:FALSE\n"
                   "keyUsage=critical,digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage=serverAuth\n")) {
        pki.error = QStringLiteral("cannot write server.ext");
        return pki;
    }
    if (makeAuthority(directory.path(), QStringLiteral("trusted"), &pki.trusted, &pki.error))
        makeAuthority(directory.path(), QStringLiteral("untrusted"), &pki.untrusted, &pki.error);
    return pki;
}

const TestPki &testPki()
{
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
        return QByteArrayLiteral("Status");
    }
}

QByteArray httpDate(const QDateTime &time)
{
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
    if (dash <= 0 || rangeText.contains(','))
        return std::nullopt;
    bool ok = false;
    const qint64 first = rangeText.left(dash).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    qint64 last = size - 1;
    if (dash + 1 < rangeText.size()) {
        last = qMin(rangeText.mid(dash + 1).toLongLong(&ok), size - 1);
        if (!ok)
            return std::nullopt;
    }
    return qMakePair(first, last);
}

constexpr qint64 writeHighWater = 256 * 1024;
constexpr qint64 defaultPiece = 64 * 1024;

} // namespace

// --- RecordedRequest ---

QByteArray RecordedRequest::path() const
{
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
    TestResponse response = ok({});
    response.kind = Kind::Endless;
    response.status = status;
    response.chunkedTransfer = true;
    return response;
}

// --- TestHttpsServer ---

// Lives as a child of its socket, so both go together.
struct TestHttpsServer::Connection : QObject {
    explicit Connection(QSslSocket *peer) : QObject(peer), socket(peer) {}

    QSslSocket *socket;
    QByteArray input;
    bool busy = false; // a response is going out
    bool silent = false; // stalled or dropped: nothing more is answered
    bool pausing = false; // between two delayed pieces
    bool answering = false; // a request of this connection is counted as open
    TestResponse response;
    QFile *file = nullptr;
    qint64 offset = 0;
    qint64 remaining = 0;
};

TestHttpsServer::TestHttpsServer(Certificate certificate, QObject *parent) : QTcpServer(parent)
{
    const TestPki &pki = testPki();
    if (!pki.error.isEmpty()) {
        error = pki.error;
        return;
    }
    trustTestAuthority();
    const Authority &authority = certificate == Certificate::Trusted ? pki.trusted : pki.untrusted;
    certificatePem = authority.serverCertificatePem;
    keyPem = authority.serverKeyPem;
    if (QSslKey(keyPem, QSsl::Ec).isNull() || QSslCertificate(certificatePem).isNull()) {
        error = QStringLiteral("the generated server certificate or key cannot be read");
        return;
    }
    if (!listen(QHostAddress::LocalHost, 0))
        error = errorString();
}

TestHttpsServer::~TestHttpsServer() = default;

QString TestHttpsServer::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:") + QString::number(serverPort());
}

void TestHttpsServer::on(const QByteArray &method, const QByteArray &path,
                         const TestResponse &response)
{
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
    sequences.insert(method + ' ' + path, responses);
}

QByteArray TestHttpsServer::lastModifiedOf(const QString &filePath)
{
    return httpDate(QFileInfo(filePath).lastModified());
}

QByteArray TestHttpsServer::etagOf(const QString &filePath)
{
    const QFileInfo info(filePath);
    return '"' + QByteArray::number(info.lastModified().toMSecsSinceEpoch(), 16) + '-'
        + QByteArray::number(info.size(), 16) + '"';
}

void TestHttpsServer::trustTestAuthority()
{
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
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    ++connections;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(certificatePem));
    configuration.setPrivateKey(QSslKey(keyPem, QSsl::Ec));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(configuration);

    auto *connection = new Connection(socket);
    connect(socket, &QSslSocket::readyRead, this, [this, connection] {
        const QByteArray data = connection->socket->readAll();
        if (connection->silent)
            return;
        connection->input += data;
        readRequests(connection);
    });
    connect(socket, &QSslSocket::bytesWritten, this, [this, connection] { pump(connection); });
    connect(socket, &QSslSocket::encryptedBytesWritten, this,
            [this, connection] { pump(connection); });
    connect(socket, &QSslSocket::disconnected, this,
            [this, connection] { endRequest(connection); });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
}

void TestHttpsServer::readRequests(Connection *connection)
{
    while (!connection->busy && !connection->silent) {
        QByteArray &input = connection->input;
        const int headEnd = input.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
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
        const qint64 bodyLength = request.header(QByteArrayLiteral("Content-Length")).toLongLong();
        if (input.size() < headEnd + 4 + bodyLength)
            return;
        request.body = input.mid(headEnd + 4, int(bodyLength));
        input.remove(0, headEnd + 4 + int(bodyLength));

        received.append(request);
        connection->answering = true;
        openPeak = qMax(openPeak, ++openCount);
        emit requestReceived();
        startResponse(connection, withRange(request, responseFor(request)));
    }
}

TestResponse TestHttpsServer::responseFor(const RecordedRequest &request)
{
    if (handler) {
        if (std::optional<TestResponse> response = handler(request))
            return *response;
    }
    const auto sequence = sequences.find(request.method + ' ' + request.path());
    if (sequence != sequences.end() && !sequence.value().isEmpty()) {
        QList<TestResponse> &responses = sequence.value();
        return responses.size() > 1 ? responses.takeFirst() : responses.constFirst();
    }
    const auto route = routes.constFind(request.method + ' ' + request.path());
    if (route != routes.constEnd())
        return route.value();
    if (request.method == "GET") {
        for (const auto &directory : directories) {
            if (!request.path().startsWith(directory.first))
                continue;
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
    if (response.filePath.isEmpty() || response.status != 200
        || response.kind != TestResponse::Kind::Answer)
        return response;
    const QFileInfo info(response.filePath);
    QByteArray etag;
    for (const auto &header : qAsConst(response.headers)) {
        if (header.first.compare("ETag", Qt::CaseInsensitive) == 0)
            etag = header.second;
    }
    if (etag.isEmpty()) {
        etag = etagOf(response.filePath);
        response.headers.append({ QByteArrayLiteral("ETag"), etag });
    }
    const QByteArray lastModified = httpDate(info.lastModified());
    response.headers.append({ QByteArrayLiteral("Last-Modified"), lastModified });
    if (rangesIgnored)
        return response;
    response.headers.append({ QByteArrayLiteral("Accept-Ranges"), QByteArrayLiteral("bytes") });
    if (!request.hasHeader("Range"))
        return response;
    const QByteArray ifRange = request.header("If-Range");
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
    response.fileLength = range->second - range->first + 1;
    response.headers.append({ QByteArrayLiteral("Content-Range"),
                              "bytes " + QByteArray::number(range->first) + '-'
                                  + QByteArray::number(range->second) + '/'
                                  + QByteArray::number(size) });
    return response;
}

void TestHttpsServer::endRequest(Connection *connection)
{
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
        TestResponse later = response;
        later.answerDelayMs = 0;
        QTimer::singleShot(response.answerDelayMs, connection, [this, connection, later] {
            connection->pausing = false;
            startResponse(connection, later);
        });
        return;
    }
    if (response.kind == TestResponse::Kind::Stall) {
        connection->silent = true;
        return;
    }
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
    if (response.kind == TestResponse::Kind::Endless)
        connection->remaining = std::numeric_limits<qint64>::max();
    if (!response.filePath.isEmpty()) {
        connection->file = new QFile(response.filePath, connection);
        connection->file->open(QIODevice::ReadOnly);
        connection->file->seek(response.fileOffset);
        connection->remaining = response.fileLength >= 0
            ? response.fileLength
            : connection->file->size() - response.fileOffset;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + reasonPhrase(response.status) + "\r\n";
    if (response.chunkedTransfer)
        head += "Transfer-Encoding: chunked\r\n";
    if (!response.chunkedTransfer || response.contentLength >= 0) {
        const qint64 announced = response.contentLength >= 0 ? response.contentLength
                                                             : connection->remaining;
        head += "Content-Length: " + QByteArray::number(announced) + "\r\n";
    }
    for (const auto &header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    head += "\r\n";
    connection->socket->write(head);
    pump(connection);
}

void TestHttpsServer::pump(Connection *connection)
{
    if (!connection->busy || connection->pausing)
        return;
    const TestResponse &response = connection->response;
    QSslSocket *socket = connection->socket;
    while (connection->remaining > 0
           && socket->bytesToWrite() + socket->encryptedBytesToWrite() < writeHighWater) {
        qint64 size = qMin(connection->remaining,
                           response.chunkSize > 0 ? qint64(response.chunkSize) : defaultPiece);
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
        const QByteArray piece = connection->file ? connection->file->read(size)
            : response.kind == TestResponse::Kind::Endless
            ? QByteArray(int(size), 'x')
            : response.body.mid(int(connection->offset), int(size));
        if (piece.isEmpty()) {
            connection->remaining = 0;
            break;
        }
        if (response.chunkedTransfer)
            socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        else
            socket->write(piece);
        connection->offset += piece.size();
        connection->remaining -= piece.size();
        bodyBytes += piece.size();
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
        if (response.chunkedTransfer)
            socket->write("0\r\n\r\n");
        finishResponse(connection);
    }
}

void TestHttpsServer::finishResponse(Connection *connection)
{
    const TestResponse response = connection->response;
    connection->busy = false;
    endRequest(connection);
    delete connection->file;
    connection->file = nullptr;
    if (response.closeAfterBody) {
        connection->silent = true;
        connection->socket->disconnectFromHost();
    } else if (response.hangAfterBody) {
        connection->silent = true;
    } else {
        readRequests(connection);
    }
}
