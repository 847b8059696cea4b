#include "Tolvik/Platform/AppGroupWidgetDataSink.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>

#include "Tolvik/Display/AppGroup.h"
#include "Tolvik/Platform/WholeFile.h"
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
    writeWholeFileLogged(path, QByteArray(encoded.data(), static_cast<qsizetype>(encoded.size())),
                         LogCategory::widget, "Couldn't write the Widget's data");
}

void requestWidgetReload() {
    auto container = containerOrLog();
    if (!container) return;
    const QByteArray stamp = QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    writeWholeFileLogged(QDir(*container).filePath(QString::fromLatin1(app_group::widgetReloadFileName)),
                         stamp, LogCategory::widget, "Couldn't ask the widgets to reload");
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
    // Written once per launch: a failure is logged, and the widget follows
    // the system language meanwhile.
    if (defaults.status() != QSettings::NoError)
        logError(LogCategory::widget,
                 "Couldn't share the language with the widget: the file could not be written");
}

void AppGroupWidgetDataSink::write(const std::optional<WidgetData>& data, bool reload) {
    writeWidgetData(data);
    if (reload) requestWidgetReload();
}

}  // namespace tolvik
