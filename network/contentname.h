#pragma once

#include <QString>

class QUrl;

// Names of content files as they are kept in a folder.
namespace ContentName {

// The percent-decoded last segment of url's path. Decoded on its own, so that an encoded
// "/" stays part of the name instead of splitting it.
QString of(const QUrl &url);

// Whether name stays inside its folder: not empty, not "." or "..", and without a
// separator or a NUL.
bool isSafe(const QString &name);

} // namespace ContentName
