#pragma once

#include <QString>

#include <optional>

// Content versions are dates written as eight digits, "20010101" (the initial pack) or later.
// A larger number is no version: recorded once, it would hold back every later update.
namespace ContentVersion {

constexpr int initial = 20010101;

// Whether number reads as a calendar date from the initial version on.
bool isValid(qint64 number);

// The version written in text (surrounding white space allowed); nullopt when it is none.
std::optional<int> parse(const QString &text);

} // namespace ContentVersion
