#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "Tolvik/Common/OpenURL.h"
#include "TolvikCore/Engine/Integration.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;

namespace tolvik {

struct ViewContext;

// Which copy button copied last, for its "Copied" feedback: each copy shows
// for `duration` and is then cleared, unless another copy has replaced it in
// the meantime. Copies are never cancelled; each one's timer compares only its
// own label.
class CopyFeedback final : public QObject {
    Q_OBJECT
public:
    static constexpr int feedbackMilliseconds = 1'500;

    explicit CopyFeedback(QObject* parent = nullptr) : QObject(parent) {}

    void copied(const QString& label);
    const std::optional<QString>& current() const { return current_; }
    void setDuration(int milliseconds) { duration_ = milliseconds; }

signals:
    void changed();

private:
    std::optional<QString> current_;
    int duration_ = feedbackMilliseconds;
};

// The Integrations pane: the local listener's status and port, the MCP and
// Raycast switches with their tokens (masked), the agents' command lines and
// the Raycast connection to copy, regenerating a token, and each
// integration's last use. Everything lives in the engine and the listener; the
// pane keeps only what is being typed and shown.
class IntegrationsSettingsView final : public QWidget {
    Q_OBJECT
public:
    explicit IntegrationsSettingsView(ViewContext& context, QWidget* parent = nullptr);
    ~IntegrationsSettingsView() override;

    // How links open (the browser; tests record instead).
    void setOpenURL(OpenURL open) { openURL_ = std::move(open); }
    // Whether an application handles a link's scheme; answers later, or at once.
    using SchemeHandlerProbe = std::function<void(const QUrl&, std::function<void(bool)>)>;
    void setSchemeHandlerProbe(SchemeHandlerProbe probe) { hasSchemeHandler_ = std::move(probe); }

    // The port field's commit (Return, or the field losing focus).
    void commitPort();
    const std::optional<QString>& portError() const { return portError_; }

    CopyFeedback& copyFeedback() { return copied_; }
    std::optional<Integration> tokenToRegenerate() const { return tokenToRegenerate_; }
    // The open regeneration question, if any.
    QMessageBox* regenerationDialog() const { return dialog_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void renderStatus();
    void renderIntegrations();
    void renderLastUsed();
    void renderCopyLabels();
    void showPort();
    void copy(const std::optional<std::string>& text, const char* label);
    void askToRegenerate(Integration integration);
    // "Install in Raycast…": opens the extension in Raycast. Without a
    // program for Raycast's links the button is off and a line says why.
    void installRaycastExtension();
    // Asks whether a program opens Raycast's links, shows the answer at the
    // button, then hands it on.
    void findRaycast(const std::function<void(bool)>& then);

    ViewContext& context_;
    OpenURL openURL_;
    SchemeHandlerProbe hasSchemeHandler_;
    CopyFeedback copied_;
    std::optional<QString> portError_;
    std::optional<Integration> tokenToRegenerate_;
    QPointer<QMessageBox> dialog_;
    QTimer lastUsedTimer_;

    QLabel* statusDot_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusText_ = nullptr;
    QLineEdit* portField_ = nullptr;
    QLabel* portErrorLabel_ = nullptr;

    QCheckBox* mcpSwitch_ = nullptr;
    QWidget* mcpRows_ = nullptr;
    QLabel* mcpLastUsed_ = nullptr;
    QPushButton* copyClaude_ = nullptr;
    QPushButton* copyCodex_ = nullptr;
    QLabel* mcpToken_ = nullptr;
    QPushButton* copyToken_ = nullptr;
    QPushButton* regenerateMCP_ = nullptr;

    QCheckBox* raycastSwitch_ = nullptr;
    QPushButton* installRaycast_ = nullptr;
    QLabel* raycastUnavailable_ = nullptr;
    QWidget* raycastRows_ = nullptr;
    QLabel* raycastLastUsed_ = nullptr;
    QPushButton* copyConnection_ = nullptr;
    QLabel* raycastToken_ = nullptr;
    QPushButton* regenerateRaycast_ = nullptr;
};

}  // namespace tolvik
