#include "Tolvik/Panel/UsageView.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/ServiceOrder.h"
#include "Tolvik/Display/UsageTexts.h"
#include "Tolvik/Panel/ActivitySpinner.h"
#include "Tolvik/Panel/FittedScrollView.h"
#include "Tolvik/Panel/PanelStyle.h"
#include "Tolvik/Panel/PopoverRouter.h"
#include "Tolvik/Panel/ServiceLabel.h"
#include "Tolvik/Panel/UsageReasonButton.h"
#include "Tolvik/Panel/UsageRow.h"
#include "Tolvik/Shell/EngineBridge.h"
#include "Tolvik/Shell/Icons.h"
#include "Tolvik/Shell/Preferences.h"
#include "TolvikCore/Engine/MonitorEngine.h"

namespace tolvik {

namespace {

const QString orderKey = QStringLiteral("usageServiceOrder");

QString errorExplanation(UsageService service, const CloudflareError& error) {
    if (error.is(CloudflareError::Kind::analyticsRateLimited))
        return qtr(
            "Cloudflare is limiting analytics queries, so Usage is paused and retried automatically. If this "
            "happens often, hide the Services and Usages you don't need in Settings › Display, so fewer "
            "queries "
            "are made.");
    if (service == UsageService::stream && error.is(CloudflareError::Kind::api) && error.status() == 403)
        return qtr(
            "Reading Stream needs the Stream Read permission. Sign in to this User again in Settings › Users "
            "and "
            "allow it.");
    return cloudflareErrorMessage(error);
}

QString unreadExplanation(UsageService service, std::optional<Date> pausedUntil) {
    const QString name = toQString(service.name());
    if (!pausedUntil)
        return qtr(
            "%s hasn't been read yet. Usage is read every 5 minutes, and a Service shown in Settings › "
            "Display is "
            "read at the next refresh.",
            {name});
    const QDateTime end =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(pausedUntil->unixTime() * 1000)));
    return qtr(
        "Cloudflare is limiting analytics queries, so %s hasn't been read yet. It's read again after %s.",
        {name, QLocale().toString(end.time(), QLocale::ShortFormat)});
}

QLabel* captionLabel(const QString& text, const QFont& font, QColor color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

}  // namespace

QString usageSectionCollapsedKey(UsageService service) {
    return QStringLiteral("usageSectionCollapsed.") + toQString(service.rawValue());
}

UsageView::UsageView(const ViewContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setAlignment(Qt::AlignTop);
    pauseEnd_ = new QTimer(this);
    pauseEnd_->setSingleShot(true);
    // The pause's end changes what a never-read section says; nothing else tells.
    connect(pauseEnd_, &QTimer::timeout, this, &UsageView::render);
    connect(&context_.bridge, &EngineBridge::propertyChanged, this, [this](EngineProperty property) {
        switch (property) {
            case EngineProperty::currentAccountID:
            case EngineProperty::usageByAccount:
            case EngineProperty::usageLoadingByAccount:
            case EngineProperty::usageErrorsByAccount:
            case EngineProperty::hiddenServices:
            case EngineProperty::hiddenUsages:
                render();
                break;
            default:
                break;
        }
    });
    connect(&context_.preferences, &Preferences::changed, this, [this](const QString& key) {
        if (key == orderKey || key.startsWith(QStringLiteral("usageSectionCollapsed."))) render();
    });
    render();
}

void UsageView::toggleCollapsed(UsageService service) {
    const QString key = usageSectionCollapsedKey(service);
    context_.preferences.setValue(key, !context_.preferences.value(key, false).toBool());
}

void UsageView::render() {
    if (content_) {
        layout_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    shown_.clear();
    const PanelStyle style(context_);
    auto& engine = context_.engine;
    const auto usage = engine.currentUsage();
    if (!usage) {
        auto* waiting = new QWidget(this);
        waiting->setMinimumHeight(200);
        auto* center = new QVBoxLayout(waiting);
        center->addWidget(new ActivitySpinner(style.length(16), waiting), 0, Qt::AlignCenter);
        content_ = waiting;
        layout_->addWidget(waiting);
        return;
    }

    const auto pausedUntil = engine.currentUsagePausedUntil();
    if (pausedUntil) {
        const double wait = *pausedUntil - Date::now();
        if (wait > 0) pauseEnd_->start(static_cast<int>(std::min(wait * 1000 + 500, 2.0e9)));
    }
    const auto loading = engine.currentUsageLoading();
    const auto errors = engine.currentUsageErrors();

    auto* inner = new QWidget;
    auto* stack = new QVBoxLayout(inner);
    stack->setContentsMargins(style.margins(12));
    stack->setSpacing(style.length(14));
    const QFont caption2 = style.font(TextStyle::caption2);
    const QColor secondary = PanelColors::secondaryText(palette());
    QColor tertiary = palette().color(QPalette::WindowText);
    tertiary.setAlphaF(0.45);

    for (UsageService service :
         parseServiceOrder(context_.preferences.value(orderKey, QString()).toString().toStdString())) {
        if (engine.isHidden(service, usage->plan)) continue;
        shown_.push_back(service);
        std::vector<UsageItem> items;
        for (const auto& item : usage->itemsFor(service))
            if (!engine.isHidden(item)) items.push_back(item);
        const bool isLoading = loading.contains(service);
        const auto error = errors.find(service);
        const bool collapsed = context_.preferences.value(usageSectionCollapsedKey(service), false).toBool();

        auto* section = new QWidget(inner);
        auto* sectionLayout = new QVBoxLayout(section);
        sectionLayout->setContentsMargins(0, 0, 0, 0);
        sectionLayout->setSpacing(style.length(8));

        auto* header = new QToolButton(section);
        header->setAutoRaise(true);
        header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        header->setAccessibleName(toQString(service.name()));
        auto* headerLine = new QHBoxLayout(header);
        headerLine->setContentsMargins(0, 0, 0, 0);
        headerLine->setSpacing(style.length(6));
        auto* label = new ServiceLabel(service, style.scale(), QFont::DemiBold, header);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        headerLine->addWidget(label);
        if (isLoading) headerLine->addWidget(new ActivitySpinner(style.length(10), header));
        headerLine->addStretch();
        if (collapsed) {
            const UsageItem* fullest = nullptr;
            for (const auto& item : items) {
                const auto fraction = item.fraction();
                if (fraction && (!fullest || *fraction > *fullest->fraction())) fullest = &item;
            }
            if (fullest) {
                auto* ring = new UsageRing(*fullest, style.scale(), header);
                ring->setToolTip(qtr("%s %s", {toQString(fullest->metricName()),
                                               percentText(*fullest->fraction(), QLocale())}));
                headerLine->addWidget(ring);
            }
        }
        auto* chevron = new QLabel(header);
        QTransform turn;
        if (!collapsed) turn.rotate(90);
        const int side = style.length(10);
        chevron->setPixmap(
            symbolIcon("chevron.right").pixmap(side, side).transformed(turn, Qt::SmoothTransformation));
        headerLine->addWidget(chevron);
        header->setMinimumHeight(label->sizeHint().height() + style.length(4));
        connect(header, &QToolButton::clicked, this, [this, service] { toggleCollapsed(service); });
        sectionLayout->addWidget(header);

        if (!collapsed) {
            for (const auto& item : items)
                sectionLayout->addWidget(new UsageRow(item, style.scale(), section));
            if (items.empty() && !isLoading) {
                auto* failure = new QHBoxLayout;
                failure->setSpacing(style.length(4));
                auto addLink = [&](const QString& text) {
                    auto* link = new QPushButton(text, section);
                    link->setFlat(true);
                    link->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; }"));
                    link->setFont(caption2);
                    link->setCursor(Qt::PointingHandCursor);
                    QPalette palette = link->palette();
                    palette.setColor(QPalette::ButtonText, PanelColors::accent(palette));
                    link->setPalette(palette);
                    connect(link, &QPushButton::clicked, this, [this] {
                        context_.engine.scope.spawn(context_.engine.refreshCurrentUsage(),
                                                    "refreshCurrentUsage");
                    });
                    failure->addWidget(link);
                };
                if (error != errors.end()) {
                    failure->addWidget(captionLabel(qtr("Couldn't load"), caption2, secondary, section));
                    failure->addWidget(new UsageReasonButton(errorExplanation(service, error->second),
                                                             qtr("Why it couldn't load"), style.scale(),
                                                             section));
                    failure->addWidget(captionLabel(QStringLiteral("·"), caption2, tertiary, section));
                    addLink(qtr("Retry"));
                } else {
                    failure->addWidget(captionLabel(qtr("Unavailable"), caption2, tertiary, section));
                    failure->addWidget(new UsageReasonButton(unreadExplanation(service, pausedUntil),
                                                             qtr("Why it's unavailable"), style.scale(),
                                                             section));
                    if (!pausedUntil) {
                        failure->addWidget(captionLabel(QStringLiteral("·"), caption2, tertiary, section));
                        addLink(qtr("Refresh"));
                    }
                }
                failure->addStretch();
                sectionLayout->addLayout(failure);
            }
        }
        stack->addWidget(section);
    }

    if (shown_.empty()) {
        auto* empty = new QWidget(inner);
        auto* column = new QVBoxLayout(empty);
        column->setContentsMargins(0, style.length(24), 0, style.length(24));
        column->setSpacing(style.length(8));
        auto* text =
            captionLabel(qtr("Every usage is hidden."), style.font(TextStyle::body), secondary, empty);
        column->addWidget(text, 0, Qt::AlignHCenter);
        auto* settings = new QPushButton(qtr("Display Settings…"), empty);
        connect(settings, &QPushButton::clicked, this, [this] {
            if (context_.router) context_.router->presentSettings(SettingsTab::display);
        });
        column->addWidget(settings, 0, Qt::AlignHCenter);
        stack->addWidget(empty);
    }
    stack->addStretch();
    auto* scroll = new FittedScrollView(420, style.scale(), inner, this);
    content_ = scroll;
    layout_->addWidget(scroll);
}

}  // namespace tolvik
