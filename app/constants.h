/*
 * Holds the program's fixed file and folder names, which are relative to the installation, along
 * with its service URLs, version and colours. Each URL is composed from a base constant defined
 * above it. Being inline, every constant is one shared object across the program.
 */
#pragma once

#include "buildconfig.h"

#include <QString>
#include <QStringList>

// Every path is relative to the installation folder, which is the working directory.
// Folders and roots carry their own trailing "/" so that paths join by concatenation.
namespace Constants {

// The working directory, which main() sets to the program's folder. Unlike the folders below, it
// has no trailing "/".
inline const QString baseDir = QStringLiteral(".");
// Users add "/" themselves, as in "./data/zalvo.lock".
inline const QString dataPath = QStringLiteral("./data");
inline const QString userDataFile = QStringLiteral("userData.dat");
inline const QString contentRecordFile = QStringLiteral("contentVersion.txt");
inline const QString contentFilesFile = QStringLiteral("contentFiles.txt");
inline const QString lockFile = QStringLiteral("zalvo.lock");
inline const QString logFile = QStringLiteral("zalvo.log");
inline const QString apiKeyParam = QStringLiteral("_kgd=Ia7tEb0Pi5HhO4hHj8Va");
inline const QString userFileKeySeed = QStringLiteral("480316259074");
inline const QString tempPath = QStringLiteral("./temp/");
inline const QString musicFolder = QStringLiteral("musica/");
inline const QString videosFolder = QStringLiteral("videos/");
inline const QString plMusicFolder = QStringLiteral("pl_musica/");
inline const QString plVideosFolder = QStringLiteral("pl_videos/");
inline const QString mediaPath = QStringLiteral("./media/");
inline const QString listFile = QStringLiteral("list.txt");
inline const QString versionFile = QStringLiteral("version.txt");

// Fixed by buildconfig.h macros at build time. AppConfig::forBases() replaces these as prefixes.
inline const QString membershipBaseUrl = QStringLiteral(ZALVO_MEMBERSHIP_BASE_URL);
inline const QString contentBaseUrl = QStringLiteral(ZALVO_CONTENT_BASE_URL);
inline const QString probeHost = QStringLiteral(ZALVO_PROBE_HOST);

inline const QString urlInitial = contentBaseUrl + QStringLiteral("/zalvo-full/inicial/");
inline const QString urlUpdate = contentBaseUrl + QStringLiteral("/zalvo-full/actualizacion/");

inline const QStringList plVideoFolders = { plVideosFolder };
inline const QStringList downloadFolders = { videosFolder, plVideosFolder };

inline const QString playlistsSubpath = QStringLiteral("/smplayer/Playlists/");
// Yields "./smplayer/Playlists/": baseDir lacks a slash and the subpath starts with one.
inline const QString playlistsPath = baseDir + playlistsSubpath;

// Ends at "login=", so the login is appended directly to this string.
inline const QString urlCheckAccess = membershipBaseUrl
    + QStringLiteral("/amember/api/check-access/by-login-pass?") + apiKeyParam
    + QStringLiteral("&format=json&&login=");
inline const QString urlUsers = membershipBaseUrl + QStringLiteral("/amember/api/users");

inline const QString appVersion = QStringLiteral("1.52.4");
inline const QString colorBackground = QStringLiteral("#2C2C2C");
inline const QString colorAccent = QStringLiteral("#FF3F1F");
inline const QString colorText = QStringLiteral("white");

} // namespace Constants
