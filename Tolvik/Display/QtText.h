#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

#include "TolvikCore/Support/Localization.h"

namespace tolvik {

inline QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string toStdString(const QString& text) {
    return text.toStdString();
}

// A user-visible text of ours in the applied language (gettext domain
// "tolvik"); the English text is the key.
inline QString qtr(const char* msgid) {
    return toQString(tolvik::tr(msgid));
}

// qtr with the "%s" placeholders of the translated text filled in order.
inline QString qtr(const char* msgid, const QStringList& arguments) {
    std::vector<std::string> values;
    values.reserve(static_cast<std::size_t>(arguments.size()));
    for (const auto& argument : arguments) values.push_back(argument.toStdString());
    return toQString(tolvik::tr(msgid, values));
}

// A text about a count in the form the count takes: `one` ("%s line") for 1,
// `other` ("%s lines") for every other count; Chinese translates both alike.
// The count is written in the current locale.
inline QString qtrCount(const char* one, const char* other, long long count) {
    return qtr(count == 1 ? one : other, {QLocale().toString(count)});
}

}  // namespace tolvik
