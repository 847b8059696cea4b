/*
 * Hands data to the widget program through files in the App Group container: the encoded widget
 * data, a reload stamp and the shared defaults that hold the language. Every entry point looks the
 * container up anew and gives up when there is none. Failures end in the log or in
 * FileWriteFailures; none reaches the caller, so a caller cannot tell whether a write worked.
 */
#include "Tolvik/Platform/AppGroupWidgetDataSink.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Tolvik/Display/AppGroup.h"
#include "Tolvik/Display/SettingsFile.h"
#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/Log.h"
#include "TolvikCore/Usage/WidgetData.h"

namespace tolvik {

namespace {

constexpr std::string_view widgetDataFailure = "Couldn't write the Widget's data";

void logWriteFailure(const QString& description) {
    logError(LogCategory::widget, std::string(widgetDataFailure) + ": " + description.toStdString());
}

std::optional<QString> containerOrLog() {
    auto container = makeAppGroupContainer();
    if (!container)
        logError(LogCategory::widget, "No App Group container for " + appGroupIdentifier().toStdString());
    return container;
}

}  // namespace

void writeWidgetData(const std::optional<WidgetData>& data) {
    auto container = containerOrLog();
    if (!container) return;
    const QString path = QDir(*container).filePath(QString::fromLatin1(app_group::widgetDataFileName));
    if (!data) {
        // No data means no file. One that is already absent counts as done, and nothing is
        // reported.
        QFile file(path);
        if (!file.exists()) return;
        std::optional<FileWriteError> error;
        // Removing a file needs write permission on its folder, not on the file, so the folder is
        // what gets checked.
        if (!file.remove()) error = FileWriteError{file.errorString(), !QFileInfo(*container).isWritable()};
        FileWriteFailures::instance().report(path, error, LogCategory::widget, widgetDataFailure);
        return;
    }
    // Encoding is finished before the file is touched: if it throws, the earlier data stays in
    // place.
    std::string encoded;
    try {
        encoded = OrderedJson(*data).dump();
    } catch (const std::exception& error) {
        logWriteFailure(QString::fromUtf8(error.what()));
        return;
    }
    writeWholeFileLogged(path, QByteArray(encoded.data(), static_cast<qsizetype>(encoded.size())),
                         LogCategory::widget, widgetDataFailure);
}

void requestWidgetReload() {
    auto container = containerOrLog();
    if (!container) return;
    // The time in milliseconds makes the content differ from that of an earlier request.
    const QByteArray stamp = QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    writeWholeFileLogged(QDir(*container).filePath(QString::fromLatin1(app_group::widgetReloadFileName)),
                         stamp, LogCategory::widget, "Couldn't ask the widgets to reload");
}

void writeSharedLanguage(const std::optional<std::string>& code) {
    // Unlike the two functions above, this one returns without a log line when there is no
    // container.
    auto container = makeAppGroupContainer();
    if (!container) return;
    const QString path = QDir(*container).filePath(QString::fromLatin1(app_group::sharedDefaultsFileName));
    constexpr std::string_view failure = "Couldn't share the language with the widget";
    SettingsFileContent defaults = readSettingsFile(path);
    // Whatever else the shared defaults hold would be lost under a new file.
    if (defaults.unreadable) {
        FileWriteFailures::instance().reportUnreadable(path, *defaults.unreadable, LogCategory::widget,
                                                       failure);
        return;
    }
    const QString key = QString::fromLatin1(app_group::languageKey);
    // An empty code counts as none: "zh-Hans" is stored, while "" and nullopt both remove the key.
    if (code && !code->empty())
        defaults.values.insert(key, QString::fromStdString(*code));
    else
        defaults.values.remove(key);
    // Written once per launch: the widget follows the system language until
    // a later launch manages.
    FileWriteFailures::instance().report(path, writeSettingsFile(path, defaults.values), LogCategory::widget,
                                         failure);
}

void AppGroupWidgetDataSink::write(const std::optional<WidgetData>& data, bool reload) {
    // The data goes first, so a widget that reacts to the reload file finds the new data.
    writeWidgetData(data);
    if (reload) requestWidgetReload();
}

}  // namespace tolvik
