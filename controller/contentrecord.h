#pragma once

// The content this installation holds complete: the version of the last pack that arrived
// here whole, kept in "./data". The membership record says what the user was given, which
// another computer, a reinstall or deleted media can make untrue for this one.
namespace ContentRecord {

// 0 when there is no record or it cannot be read.
int read();
// Replaces the record durably; false when it could not be written.
bool write(int version);

} // namespace ContentRecord
