#pragma once

#include <QString>

class QUrl;

// Names of content files as they are kept in a folder.
namespace ContentName {

// The percent-decoded last segment of url's path. Decoded on its own, so that an encoded
// "/" stays part of the name instead of splitting it.
QString of(const QUrl &url);

// Whether name stays inside its folder, clear of the engine's own entries there, and is a
// name Windows can hold as it is: not empty, no trailing dot or space (so not "." or ".."),
// no separator, control character or any of :<>"|?*, no device name (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, with or without an extension), and not a name the file system
// would take as the partial folder's. The same on every platform, so that what the tests
// here accept a Windows installation can store.
bool isSafe(const QString &name);

// The subfolder of a content folder where partial files are kept.
QString partialFolderName();

// Whether the file system may take name and other for the same entry: Windows ignores
// case and strips trailing dots and spaces.
bool sameEntry(const QString &name, const QString &other);

} // namespace ContentName
