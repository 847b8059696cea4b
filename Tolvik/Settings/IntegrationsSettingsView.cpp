/*
 * Builds a scrolling settings pane and keeps it in step with the engine and the local listener.
 * User actions call the engine's setters; the pane does not redraw from them directly but waits
 * for the bridge's propertyChanged or the listener's statusChanged, which lead to the render
 * methods. Those read the current values afresh, so they can run at any time once the widgets
 * exist. The pane's own state is small: the port error, the pending regeneration question and the
 * label of the last copy. Questions about a link's handler may be answered late, so their answers
 * check that the pane still exists.
 */
#include "Tolvik/Settings/IntegrationsSettingsView.h"

#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Tolvik/Common/EngineBridge.h"
#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/MessageBox.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/ViewContext.h"
#include "Tolvik/Display/AppGroup.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/StatusPalette.h"
#include "Tolvik/Platform/MCPListener.h"
#include "Tolvik/Platform/SecretClipboard.h"
#include "Tolvik/Platform/URLSchemeHandler.h"
#include "Tolvik/Settings/IntegrationsDisplay.h"
#include "TolvikCore/Engine/EngineClock.h"
#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

namespace {

// The interval at which the "Last used" lines are redrawn, 30 seconds, while there is a time to
// show.
constexpr int lastUsedRefreshMilliseconds = 30'000;

// The copy buttons' labels, also the keys of their "Copied" feedback.
constexpr const char* claudeLabel = "Claude Code";
constexpr const char* codexLabel = "Codex";
// The labels must differ from one another: renderCopyLabels compares their text, so two equal ones
// would both turn to "Copied" after one click.
constexpr const char* tokenLabel = "Copy";
constexpr const char* connectionLabel = "Copy Connection";

QPixmap dot(int diameter, const QColor& color, qreal scale) {
    // The pixmap is sized in device pixels but drawn in logical ones. With diameter 7 and scale 2
    // it is 14 × 14 pixels, and the ratio set next, before the painter is opened, lets the 7 × 7
    // ellipse fill it.
    QPixmap pixmap(QSize(diameter, diameter) * scale);
    pixmap.setDevicePixelRatio(scale);
    // A new pixmap's contents are undefined, so it is cleared before the antialiased edge is
    // blended over it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, diameter, diameter));
    return pixmap;
}

QGroupBox* addSection(QVBoxLayout* pane, QWidget* parent) {
    auto* box = new QGroupBox(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(6);
    pane->addWidget(box);
    return box;
}

// A labelled row: the label on the leading side, the content on the trailing
// side (added to the returned layout).
QHBoxLayout* addRow(QLayout* section, const QString& label, QWidget* parent, bool headline = false) {
    // The row is a widget of its own, not a bare layout, so that addHeader can reach it through
    // the returned layout's parentWidget().
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    auto* title = new QLabel(label, row);
    if (headline) {
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
    }
    layout->addWidget(title);
    layout->addStretch();
    section->addWidget(row);
    return layout;
}

// A section's title with its switch.
QCheckBox* addHeader(QLayout* section, const QString& title, QWidget* parent) {
    QHBoxLayout* row = addRow(section, title, parent, true);
    auto* toggle = new QCheckBox(row->parentWidget());
    toggle->setAccessibleName(title);
    row->addWidget(toggle);
    return toggle;
}

QLabel* secondaryLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    setSecondaryTextColor(label);
    return label;
}

// The rows of a section that show only while its switch is on.
QWidget* addSwitchedRows(QGroupBox* section) {
    // One container holds the rows, so a single setVisible() in renderIntegrations shows or hides
    // them together.
    auto* rows = new QWidget(section);
    auto* layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    section->layout()->addWidget(rows);
    return rows;
}

QLabel* addLastUsedRow(QWidget* rows) {
    auto* row = addRow(rows->layout(), qtr("Last used"), rows);
    auto* label = secondaryLabel(rows);
    row->addWidget(label);
    return label;
}

QPushButton* addButton(QHBoxLayout* row, const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    row->addWidget(button);
    return button;
}

// Where a masked token is shown.
QLabel* addTokenLabel(QHBoxLayout* row, const char* name, QWidget* parent) {
    auto* label = secondaryLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    row->addWidget(label);
    return label;
}

}  // namespace

// Sets the label, then arms a timer that clears it if it is still the current one. With the
// default 1500 ms, a copy of "Codex" 1000 ms after "Claude Code" makes the first timer find
// another label at 1500 and leave it; the second clears it at 2500. The timer is bound to this
// object, so it does not fire after its destruction.
void CopyFeedback::copied(const QString& label) {
    current_ = label;
    emit changed();
    QTimer::singleShot(duration_, this, [this, label] {
        if (current_ != label) return;
        current_.reset();
        emit changed();
    });
}

IntegrationsSettingsView::IntegrationsSettingsView(ViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context), openURL_(openInBrowser()) {
    // The default probe passes on the link's scheme alone. setSchemeHandlerProbe can replace it
    // after construction, since findRaycast reads the member at each call.
    hasSchemeHandler_ = [this](const QUrl& link, std::function<void(bool)> answer) {
        querySchemeHandler(link.scheme(), this, std::move(answer));
    };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(6);

    // Listener.
    auto* listener = addSection(layout, content);
    auto* statusRow = addRow(listener->layout(), qtr("Status"), listener);
    statusRow->setSpacing(6);
    statusDot_ = new QLabel(listener);
    // The dot is drawn once, in green; renderStatus later just shows or hides it.
    statusDot_->setPixmap(dot(7, StatusPalette(palette()).fill(StatusColour::green), devicePixelRatioF()));
    statusRow->addWidget(statusDot_);
    statusIcon_ = new QLabel(listener);
    statusIcon_->setPixmap(symbolIcon("exclamationmark.triangle.fill").pixmap(14, 14));
    statusRow->addWidget(statusIcon_);
    statusText_ = new QLabel(listener);
    // A failure's text comes from the system.
    statusText_->setTextFormat(Qt::PlainText);
    statusText_->setObjectName(QStringLiteral("listenerStatus"));
    statusRow->addWidget(statusText_);
    auto* portRow = addRow(listener->layout(), qtr("Port"), listener);
    portField_ = new QLineEdit(listener);
    portField_->setObjectName(QStringLiteral("portField"));
    portField_->setAccessibleName(qtr("Port"));
    portField_->setAlignment(Qt::AlignRight);
    portField_->setFixedWidth(80);
    // The filter lets eventFilter see the field's FocusOut together with its reason, which decides
    // whether leaving counts as a commit.
    portField_->installEventFilter(this);
    portRow->addWidget(portField_);
    // The error line belongs to the content, not the listener's box, and so stands between that
    // box and the next section.
    portErrorLabel_ = new QLabel(content);
    portErrorLabel_->setObjectName(QStringLiteral("portError"));
    QFont caption = portErrorLabel_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    portErrorLabel_->setFont(caption);
    setTextColor(portErrorLabel_, windowColours(palette()).text(StatusColour::red));
    portErrorLabel_->setContentsMargins(12, 0, 0, 0);
    portErrorLabel_->setVisible(false);
    layout->addWidget(portErrorLabel_);
    layout->addSpacing(8);

    // MCP.
    auto* mcp = addSection(layout, content);
    mcpSwitch_ = addHeader(mcp->layout(), qtr("MCP"), mcp);
    mcpSwitch_->setObjectName(QStringLiteral("mcpSwitch"));
    mcpRows_ = addSwitchedRows(mcp);
    mcpLastUsed_ = addLastUsedRow(mcpRows_);
    auto* agentsRow = addRow(mcpRows_->layout(), qtr("Agents"), mcpRows_);
    // The copy buttons start without text; renderCopyLabels fills them in at the end of the
    // constructor and again after each change of feedback.
    copyClaude_ = addButton(agentsRow, QString(), "copyClaude", mcpRows_);
    copyCodex_ = addButton(agentsRow, QString(), "copyCodex", mcpRows_);
    auto* more = addButton(agentsRow, qtr("More…"), "moreAboutMCP", mcpRows_);
    auto* mcpTokenRow = addRow(mcpRows_->layout(), qtr("Token"), mcpRows_);
    mcpToken_ = addTokenLabel(mcpTokenRow, "mcpToken", mcpRows_);
    copyToken_ = addButton(mcpTokenRow, QString(), "copyToken", mcpRows_);
    regenerateMCP_ = addButton(mcpTokenRow, qtr("Regenerate…"), "regenerateMCP", mcpRows_);
    layout->addSpacing(8);

    // Raycast.
    auto* raycast = addSection(layout, content);
    raycastSwitch_ = addHeader(raycast->layout(), qtr("Raycast"), raycast);
    raycastSwitch_->setObjectName(QStringLiteral("raycastSwitch"));
    // This row goes into the section itself rather than into raycastRows_, so the extension can be
    // installed while the switch is off.
    auto* extensionRow = addRow(raycast->layout(), qtr("Extension"), raycast);
    installRaycast_ = addButton(extensionRow, qtr("Install in Raycast…"), "installRaycast", raycast);
    // Said where the button is when no program here opens Raycast's links,
    // as the other panes say why an action is unavailable.
    raycastUnavailable_ = secondaryLabel(raycast);
    raycastUnavailable_->setObjectName(QStringLiteral("raycastUnavailable"));
    raycastUnavailable_->setText(qtr(
        "No program on this computer opens Raycast links, so the extension can't be installed from here."));
    raycastUnavailable_->setWordWrap(true);
    raycastUnavailable_->setVisible(false);
    raycast->layout()->addWidget(raycastUnavailable_);
    raycastRows_ = addSwitchedRows(raycast);
    raycastLastUsed_ = addLastUsedRow(raycastRows_);
    auto* connectionRow = addRow(raycastRows_->layout(), qtr("Connection"), raycastRows_);
    copyConnection_ = addButton(connectionRow, QString(), "copyConnection", raycastRows_);
    // The prominent button of the section.
    copyConnection_->setDefault(true);
    auto* raycastTokenRow = addRow(raycastRows_->layout(), qtr("Token"), raycastRows_);
    raycastToken_ = addTokenLabel(raycastTokenRow, "raycastToken", raycastRows_);
    regenerateRaycast_ = addButton(raycastTokenRow, qtr("Regenerate…"), "regenerateRaycast", raycastRows_);
    layout->addStretch();

    // The scroll area takes ownership of the content here. It is handed over after its layout has
    // been set, as QScrollArea requires for the content to show.
    scroll->setWidget(content);
    outer->addWidget(scroll);

    // The lambdas below capture this reference. It names the context's engine, not a local object,
    // so it stays valid after the constructor returns for as long as that engine lives.
    EngineFace& engine = context_.engine;
    // textChanged, unlike textEdited, also fires for text set by the program, so what showPort
    // writes goes through the same filter.
    connect(portField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        const QString filtered = filteredPortText(text);
        // Only a real change is written back, so this does not run again.
        if (filtered != text) portField_->setText(filtered);
    });
    connect(portField_, &QLineEdit::returnPressed, this, &IntegrationsSettingsView::commitPort);
    // toggled also fires for setChecked(), which is why renderIntegrations blocks the switches'
    // signals while it sets them.
    connect(mcpSwitch_, &QCheckBox::toggled, this, [&engine](bool on) { engine.setMCPEnabled(on); });
    connect(raycastSwitch_, &QCheckBox::toggled, this, [&engine](bool on) { engine.setRaycastEnabled(on); });
    // The copy handlers ask the engine at the moment of the click, so after a regeneration they
    // copy the new value rather than one captured here.
    connect(copyClaude_, &QPushButton::clicked, this,
            [this, &engine] { copy(engine.mcpCommand(), claudeLabel); });
    connect(copyCodex_, &QPushButton::clicked, this,
            [this, &engine] { copy(engine.mcpCodexCommand(), codexLabel); });
    connect(copyToken_, &QPushButton::clicked, this,
            [this, &engine] { copy(engine.mcpToken(), tokenLabel); });
    connect(copyConnection_, &QPushButton::clicked, this,
            [this, &engine] { copy(engine.raycastConnection(urlScheme().toStdString()), connectionLabel); });
    // The address is tested again right before it is opened, so a page that is not an https link
    // is dropped here whatever the lookup returned.
    connect(more, &QPushButton::clicked, this, [this] {
        const QUrl page = mcpDocumentationURL();
        if (isDocumentationLink(page)) openURL_(page);
    });
    connect(installRaycast_, &QPushButton::clicked, this, &IntegrationsSettingsView::installRaycastExtension);
    connect(regenerateMCP_, &QPushButton::clicked, this, [this] { askToRegenerate(Integration::mcp); });
    connect(regenerateRaycast_, &QPushButton::clicked, this,
            [this] { askToRegenerate(Integration::raycast); });
    connect(&copied_, &CopyFeedback::changed, this, &IntegrationsSettingsView::renderCopyLabels);

    // The engine's changes come back here, including those this pane caused. A port change
    // replaces the text in the field, even half-typed, with the engine's port.
    connect(&context_.bridge, &EngineBridge::propertyChanged, this, [this](EngineProperty property) {
        switch (property) {
            case EngineProperty::mcpPort:
                showPort();
                renderIntegrations();
                break;
            case EngineProperty::mcpEnabled:
            case EngineProperty::raycastEnabled:
            case EngineProperty::mcpToken:
            case EngineProperty::raycastToken:
                renderIntegrations();
                break;
            case EngineProperty::lastUsed:
                renderLastUsed();
                break;
            default:
                break;
        }
    });
    // The listener may be absent; the pane then shows the look of a default status and has no
    // change to follow.
    if (context_.listener)
        connect(context_.listener, &MCPListener::statusChanged, this,
                &IntegrationsSettingsView::renderStatus);
    lastUsedTimer_.setInterval(lastUsedRefreshMilliseconds);
    connect(&lastUsedTimer_, &QTimer::timeout, this, &IntegrationsSettingsView::renderLastUsed);

    // The first drawing. The signals connected above report later changes, so without these calls
    // the pane would open with empty labels. Whether Raycast's links can be opened is first asked
    // in showEvent.
    showPort();
    renderStatus();
    renderIntegrations();
    renderCopyLabels();
}

// The child widgets outlive this body: C++ destroys the members next, and QWidget's destructor
// deletes the children after that. Anything that could call back into the pane has to be cut here.
IntegrationsSettingsView::~IntegrationsSettingsView() {
    // The field loses focus while its parents are torn down; that is no commit.
    portField_->removeEventFilter(this);
    // A question to the desktop still running ends with the pane; its answer
    // must not reach the buttons being torn down.
    for (QProcess* question : findChildren<QProcess*>(Qt::FindDirectChildrenOnly))
        QObject::disconnect(question, nullptr, this, nullptr);
}

bool IntegrationsSettingsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == portField_ && event->type() == QEvent::FocusOut) {
        // The field's own context menu, or another window in front, leaves the
        // editing where it was: the field gets the focus back afterwards.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Tab or a click elsewhere in the window commits. After Return has committed, leaving the
        // field commits once more; if the engine has taken the port, the two are equal and nothing
        // is sent.
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) commitPort();
    }
    // The base returns false here, so the field still handles its own focus event after the
    // commit.
    return QWidget::eventFilter(watched, event);
}

// Brings up to date what may have changed while the pane was hidden. Text typed into the port
// field but not committed is replaced by the engine's port.
void IntegrationsSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    showPort();
    renderLastUsed();
    // Raycast may have been installed or removed since the pane last showed.
    findRaycast([](bool) {});
}

void IntegrationsSettingsView::showPort() {
    portField_->setText(QString::number(context_.engine.mcpPort()));
}

// Judges the field against the engine's port and leaves either an applied port or an error with
// the old port restored. A refused text is already gone from the field when the message appears,
// and the message stays until a later commit is accepted.
void IntegrationsSettingsView::commitPort() {
    EngineFace& engine = context_.engine;
    const PortCommit commit = evaluatePortCommit(portField_->text(), engine.mcpPort());
    if (commit.accepted) {
        portError_.reset();
        // The value is empty when the port is unchanged, so the engine is not asked to set the
        // port it already has.
        if (commit.portToSet) engine.setMCPPort(*commit.portToSet);
    } else {
        // The bounds come from the same range evaluatePortCommit tests, so the message and the
        // rule cannot drift apart.
        portError_ = qtr("Enter a port from %s to %s.", {QString::number(EngineFace::mcpPorts.lowerBound),
                                                         QString::number(EngineFace::mcpPorts.upperBound)});
        showPort();
    }
    portErrorLabel_->setText(portError_.value_or(QString()));
    portErrorLabel_->setVisible(portError_.has_value());
}

void IntegrationsSettingsView::renderStatus() {
    const MCPListener::Status status =
        context_.listener ? context_.listener->status() : MCPListener::Status{};
    const ListenerStatusLook look = listenerStatusLook(status);
    // The dot and the icon exclude each other, as one look has one style; "Off" shows neither.
    statusDot_->setVisible(look.style == ListenerStatusLook::Style::running);
    statusIcon_->setVisible(look.style == ListenerStatusLook::Style::warning);
    statusText_->setText(look.text);
    const StatusPalette colours = windowColours(QWidget::palette());
    // A warning is orange, "Off" takes the secondary colour, and "Running" keeps the window's
    // normal text colour.
    setTextColor(statusText_, look.style == ListenerStatusLook::Style::warning
                                  ? colours.text(StatusColour::orange)
                              : look.style == ListenerStatusLook::Style::off
                                  ? colours.secondaryText()
                                  : QWidget::palette().color(QPalette::WindowText));
    // The port changes only while nothing is being served on it.
    portField_->setEnabled(status.kind != MCPListener::Status::Kind::running);
}

// Redraws both sections from the engine's current values. A missing token or command is a normal
// state here: its label is hidden and the buttons that need it are disabled.
void IntegrationsSettingsView::renderIntegrations() {
    const EngineFace& engine = context_.engine;
    {
        // Without the blockers setChecked() would emit toggled and send the value straight back to
        // the engine as if the user had switched it. They end with this scope, so later clicks are
        // heard again.
        QSignalBlocker blockMCP(mcpSwitch_);
        QSignalBlocker blockRaycast(raycastSwitch_);
        mcpSwitch_->setChecked(engine.mcpEnabled());
        raycastSwitch_->setChecked(engine.raycastEnabled());
    }
    mcpRows_->setVisible(engine.mcpEnabled());
    raycastRows_->setVisible(engine.raycastEnabled());

    // Each copy button follows the value it would copy, and copy() tests that value again at the
    // click.
    copyClaude_->setEnabled(engine.mcpCommand().has_value());
    copyCodex_->setEnabled(engine.mcpCodexCommand().has_value());
    const auto& mcpToken = engine.mcpToken();
    mcpToken_->setText(mcpToken ? maskedToken(*mcpToken) : QString());
    mcpToken_->setVisible(mcpToken.has_value());
    copyToken_->setEnabled(mcpToken.has_value());
    regenerateMCP_->setEnabled(mcpToken.has_value());

    // The scheme is passed just as in the click handler, so the button's state and its action ask
    // the engine the same thing.
    copyConnection_->setEnabled(engine.raycastConnection(urlScheme().toStdString()).has_value());
    const auto& raycastToken = engine.raycastToken();
    raycastToken_->setText(raycastToken ? maskedToken(*raycastToken) : QString());
    raycastToken_->setVisible(raycastToken.has_value());
    regenerateRaycast_->setEnabled(raycastToken.has_value());
    // Showing the rows and their times in one pass keeps a section that has just been switched on
    // from opening with old times.
    renderLastUsed();
}

void IntegrationsSettingsView::renderLastUsed() {
    const EngineFace& engine = context_.engine;
    // Taken once, so both rows are measured against the same moment.
    const Date now = context_.clock.now();
    const auto& lastUsed = engine.lastUsed();
    // An integration without an entry gives no date, which lastUsedText words as not used since
    // launch; the other row is unaffected.
    const auto entry = [&](Integration integration) -> std::optional<Date> {
        auto it = lastUsed.find(integration);
        if (it == lastUsed.end()) return std::nullopt;
        return it->second;
    };
    mcpLastUsed_->setText(lastUsedText(entry(Integration::mcp), now));
    raycastLastUsed_->setText(lastUsedText(entry(Integration::raycast), now));
    // Relative times age; they are redrawn while there is one to show.
    if (lastUsed.empty())
        lastUsedTimer_.stop();
    else if (!lastUsedTimer_.isActive())
        lastUsedTimer_.start();
}

// Redraws the four copy buttons from the one current label, so at most one of them reads "Copied"
// and a new copy returns the previous button to its normal text.
void IntegrationsSettingsView::renderCopyLabels() {
    struct Button {
        QPushButton* button;
        const char* label;
        const char* image;
    };
    const Button buttons[] = {
        {copyClaude_, claudeLabel, "AgentClaude"},
        {copyCodex_, codexLabel, "AgentCodex"},
        {copyToken_, tokenLabel, nullptr},
        {copyConnection_, connectionLabel, nullptr},
    };
    for (const Button& entry : buttons) {
        // The comparison uses the untranslated label, the same text copy() stores; translation
        // happens only when the text is set on the button.
        if (copied_.current() == QString::fromLatin1(entry.label)) {
            entry.button->setText(qtr("Copied"));
            entry.button->setIcon(symbolIcon("checkmark"));
        } else {
            entry.button->setText(qtr(entry.label));
            // A button without an image gets an empty icon, which takes the checkmark away again.
            entry.button->setIcon(entry.image ? bundledIcon(entry.image) : QIcon());
        }
    }
}

void IntegrationsSettingsView::copy(const std::optional<std::string>& text, const char* label) {
    // Returns before the feedback too, so a button never claims "Copied" when there was nothing to
    // copy.
    if (!text) return;
    // Every one of these holds a bearer token.
    copySecretToClipboard(toQString(*text));
    copied_.copied(QString::fromLatin1(label));
}

// Opens the question and returns at once; the token is replaced in the finished handler if the
// user agrees. Until then tokenToRegenerate_ remembers which integration was asked about.
void IntegrationsSettingsView::askToRegenerate(Integration integration) {
    tokenToRegenerate_ = integration;
    const bool raycast = integration == Integration::raycast;
    const DestructiveConfirmation confirmation = askBeforeDestroying(
        this, raycast ? qtr("Regenerate the Raycast token?") : qtr("Regenerate the MCP token?"),
        raycast ? qtr("The Raycast extension stops working until you copy the connection "
                      "again and paste it into its preferences.")
                : qtr("Agents set up with the current token stop working until you copy "
                      "the command again and add Tolvik to them."),
        qtr("Regenerate"), qtr("Cancel"));
    QMessageBox* box = confirmation.box;
    // finished arrives however the box is closed, Escape included, so the clicked button is
    // compared with the confirming one and anything else counts as a refusal.
    connect(box, &QMessageBox::finished, this, [this, box, regenerate = confirmation.proceed] {
        // The pending integration is copied and cleared before the engine is called, so it is gone
        // after a refusal as well, and whatever reacts to the new token finds no question pending.
        const auto integration = tokenToRegenerate_;
        tokenToRegenerate_.reset();
        if (box->clickedButton() != regenerate || !integration) return;
        if (*integration == Integration::raycast)
            context_.engine.regenerateRaycastToken();
        else
            context_.engine.regenerateMCPToken();
    });
    dialog_ = box;
    // open() does not block, unlike exec(), so the engine's and the listener's changes keep
    // reaching the pane while the question stands.
    box->open();
}

// The answer may come after this call has returned, so the callback holds a guarded pointer to the
// pane and its own copy of the continuation. The continuation must not be empty, since calling an
// empty std::function throws; showEvent therefore passes one that does nothing.
void IntegrationsSettingsView::findRaycast(const std::function<void(bool)>& then) {
    QPointer<IntegrationsSettingsView> self(this);
    hasSchemeHandler_(raycastExtensionDeepLink(), [self, then](bool handled) {
        // With the pane gone the continuation is skipped as well, which is what lets
        // installRaycastExtension capture a bare this.
        if (!self) return;
        self->installRaycast_->setEnabled(handled);
        self->raycastUnavailable_->setVisible(!handled);
        then(handled);
    });
}

void IntegrationsSettingsView::installRaycastExtension() {
    // Asked again: the program may be gone since the pane showed.
    findRaycast([this](bool handled) {
        // A negative answer opens nothing; findRaycast has by then disabled the button and shown
        // the line that explains it.
        if (handled) openURL_(raycastExtensionDeepLink());
    });
}

}  // namespace tolvik
