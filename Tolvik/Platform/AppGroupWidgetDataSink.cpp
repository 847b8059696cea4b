#include "Tolvik/Platform/AppGroupWidgetDataSink.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSettings>

#include "Tolvik/Display/AppGroup.h"
#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/Log.h"
#include "TolvikCore/Usage/WidgetData.h"

namespace tolvik {

namespace {

void logWriteFailure(const QString& description) {
    logError(LogCategory::widget, "Couldn't write the Widget's data: " + description.toStdString());
}

std::optional<QString> containerOrLog() {
    auto container = makeAppGroupContainer();
    if (!container)
        logError(LogCategory::widget, "No App Group container for " + appGroupIdentifier().toStdString());
    return container;
}

// The bytes replace the file in one rename, so a reader sees the old file or
// the new one, whole; on failure the old file stays.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString& error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace

void writeWidgetData(const std::optional<WidgetData>& data) {
    auto container = containerOrLog();
    if (!container) return;
    const QString path = QDir(*container).filePath(QString::fromLatin1(app_group::widgetDataFileName));
    if (!data) {
        QFile file(path);
        if (!file.exists() || file.remove()) return;
        logWriteFailure(file.errorString());
        return;
    }
    std::string encoded;
    try {
        encoded = OrderedJson(*data).dump();
    } catch (const std::exception& error) {
        logWriteFailure(QString::fromUtf8(error.what()));
        return;
    }
    QString error;
    if (!writeAtomically(path, QByteArray(encoded.data(), static_cast<qsizetype>(encoded.size())), error))
        logWriteFailure(error);
}

void requestWidgetReload() {
    auto container = containerOrLog();
    if (!container) return;
    QString error;
    const QByteArray stamp = QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    if (!writeAtomically(QDir(*container).filePath(QString::fromLatin1(app_group::widgetReloadFileName)),
                         stamp, error))
        logError(LogCategory::widget, "Couldn't ask the widgets to reload: " + error.toStdString());
}

void writeSharedLanguage(const std::optional<std::string>& code) {
    auto container = makeAppGroupContainer();
    if (!container) return;
    QSettings defaults(QDir(*container).filePath(QString::fromLatin1(app_group::sharedDefaultsFileName)),
                       QSettings::IniFormat);
    const QString key = QString::fromLatin1(app_group::languageKey);
    if (code && !code->empty())
        defaults.setValue(key, QString::fromStdString(*code));
    else
        defaults.remove(key);
    defaults.sync();
}

void AppGroupWidgetDataSink::write(const std::optional<WidgetData>& data, bool reload) {
    writeWidgetData(data);
    if (reload) requestWidgetReload();
}

}  // namespace tolvik
