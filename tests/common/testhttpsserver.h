#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <optional>

class QSslSocket;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as the server received it.
struct RecordedRequest {
    QByteArray method;
    QByteArray target; // path and query exactly as sent on the request line
    HeaderList headers;
    QByteArray body;

    QByteArray path() const; // target before "?"
    QByteArray query() const; // target after "?", empty without one
    bool hasHeader(const QByteArray &name) const; // names compare case-insensitively
    QByteArray header(const QByteArray &name) const;
};

// What the server does with a request.
struct TestResponse {
    enum class Kind {
        Answer, // status line, headers, body
        Stall, // read the request, never answer
        Drop, // close the connection without an answer
        Endless, // status line and headers, then a chunked body that never ends
    };

    Kind kind = Kind::Answer;
    int status = 200;
    HeaderList headers; // besides Content-Length or Transfer-Encoding
    QByteArray body;
    QString filePath; // when set, the body is streamed from this file
    qint64 contentLength = -1; // announced length; -1: the body's real size
    bool chunkedTransfer = false; // chunked encoding; Content-Length only if set above
    int chunkSize = 0; // > 0: the body goes out in pieces of this size
    int chunkDelayMs = 0; // pause after each piece
    bool hangAfterBody = false; // once the body is out, keep the connection silent
    bool closeAfterBody = false; // once the body is out, close the connection
    int answerDelayMs = 0; // pause between reading the request and the status line
    qint64 dropAfterBytes = -1; // >= 0: the connection is cut once this many body bytes are out
    // Set by the server for a file answered in part (206); a test leaves them alone.
    qint64 fileOffset = 0;
    qint64 fileLength = -1;

    static TestResponse ok(const QByteArray &body,
                           const QByteArray &contentType = QByteArrayLiteral("text/plain"));
    static TestResponse json(const QByteArray &body, int status = 200);
    static TestResponse error(int status, const QByteArray &body = {});
    static TestResponse redirect(const QByteArray &location, int status = 302);
    static TestResponse file(const QString &path);
    static TestResponse stall();
    static TestResponse drop();
    // 429 with this Retry-After value.
    static TestResponse tooManyRequests(const QByteArray &retryAfter);
    // Filler in pieces of chunkSize bytes (64 KiB if 0), chunkDelayMs apart, until the
    // client goes away.
    static TestResponse endless(int status = 200);
};
Q_DECLARE_METATYPE(TestResponse)

// An HTTPS server on 127.0.0.1 and a random port, run by the test's own event loop.
// Its certificates are made once per process (with libcrypto); the test
// authority is added to the trusted roots of every client, so no TLS error needs to be
// ignored. Every request is recorded; answers are scripted per method and path, by a
// handler, or served from directories. Anything else gets 404.
class TestHttpsServer : public QTcpServer
{
    Q_OBJECT

public:
    enum class Certificate {
        Trusted, // issued by the test authority that clients trust
        Untrusted, // issued by a second authority that nobody trusts
    };
    using Handler = std::function<std::optional<TestResponse>(const RecordedRequest &)>;

    explicit TestHttpsServer(Certificate certificate = Certificate::Trusted,
                             QObject *parent = nullptr);
    ~TestHttpsServer() override;

    // Empty when the server is up; otherwise why it is not.
    QString errorText() const { return error; }
    // "https://127.0.0.1:port" ("https://localhost:port" on Windows), no trailing "/".
    QString baseUrl() const;

    // Answers every request with this method and path (the target before "?").
    void on(const QByteArray &method, const QByteArray &path, const TestResponse &response);
    // Asked first for every request; nullopt falls through to the routes.
    void setHandler(Handler handler);
    // GET below urlPrefix serves the file at the percent-decoded rest of the path.
    void serveDirectory(const QByteArray &urlPrefix, const QString &directory);
    // Answers the requests with this method and path with these responses in turn; the
    // last one answers every further request. Takes precedence over on().
    void onSequence(const QByteArray &method, const QByteArray &path,
                    const QList<TestResponse> &responses);

    // Files (served directories and responses with filePath) carry an ETag (from the file's
    // size and modification time) and Last-Modified, and answer "Range: bytes=N-" or
    // "bytes=N-M" with 206 unless If-Range names another validator. Ignored, every file
    // request gets the whole file with 200.
    void setRangesIgnored(bool ignored) { rangesIgnored = ignored; }
    static QByteArray etagOf(const QString &filePath);
    // The Last-Modified served with the file at filePath.
    static QByteArray lastModifiedOf(const QString &filePath);

    // Requests received whose answer has not ended yet (stalled ones until their
    // connection closes), now and at most at once since the server started.
    int openRequests() const { return openCount; }
    int peakOpenRequests() const { return openPeak; }
    // Body bytes written to clients since the server started.
    qint64 bodyBytesSent() const { return bodyBytes; }
    // Connections accepted since the server started.
    int connectionCount() const { return connections; }

    QList<RecordedRequest> requests() const { return received; }
    int requestCount() const { return received.size(); }
    void clearRequests() { received.clear(); }

    // Adds the test authority to the default TLS configuration; done by every server.
    static void trustTestAuthority();
    static QByteArray authorityPem();

signals:
    void requestReceived();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    struct Connection;

    void readRequests(Connection *connection);
    TestResponse responseFor(const RecordedRequest &request);
    void startResponse(Connection *connection, const TestResponse &response);
    void pump(Connection *connection);
    void finishResponse(Connection *connection);
    TestResponse withRange(const RecordedRequest &request, TestResponse response) const;
    void endRequest(Connection *connection);

    QString error;
    QByteArray certificatePem;
    QByteArray keyPem;
    QList<RecordedRequest> received;
    QHash<QByteArray, TestResponse> routes;
    QList<QPair<QByteArray, QString>> directories;
    Handler handler;
    QHash<QByteArray, QList<TestResponse>> sequences;
    bool rangesIgnored = false;
    int openCount = 0;
    int openPeak = 0;
    qint64 bodyBytes = 0;
    int connections = 0;
};
