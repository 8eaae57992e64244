#pragma once

#include <QList>
#include <QString>

// Addresses and time limits the core classes work with. The program always uses
// compiled(); tests build their own to reach fixtures on loopback and to shorten waits.
struct AppConfig {
    QString urlInitial;
    QString urlUpdate;
    QString urlCheckAccess;
    QString urlUsers;
    QString probeHost;
    QString probeProgram; // empty: the system's ping; tests name a stand-in
    QString launcherProgram; // empty: the system's player launcher; tests name a stand-in

    int probeTimeoutMs = 10000; // a probe still running after this counts as offline
    int updateCheckTimeoutMs = 30000; // maintenance tool: time for the update query to finish
    int replyTimeoutMs = 30000; // guard of every membership and text-file request
    // Content transfers: a transfer whose rate stays under the floor for the whole window is
    // cut and retried, as are connection failures, time-outs, 5xx and 429, after these pauses.
    qint64 lowSpeedFloorBytesPerSecond = 1024;
    int lowSpeedWindowMs = 60000;
    QList<int> retryPausesMs = { 1000, 4000, 15000 };
    int transfersInFlight = 4;
    qint64 diskSpaceMarginBytes = 64 * 1024 * 1024; // left free beside a file that is fetched
    // After a failed probe requests still run (networks may block ping), but a server that
    // shows no sign of life within this bound counts as no connection.
    int offlineConnectTimeoutMs = 4000;
    qint64 maxReplyBytes = 4 * 1024 * 1024; // lists, version files and membership answers

    static AppConfig compiled();
    // The same addresses below other base URLs, for services on loopback.
    static AppConfig forBases(const QString &membershipBase, const QString &contentBase,
                              const QString &probeHost);
};
