#pragma once

#include <QObject>
#include <QString>

namespace tolvik {

// What the application publishes about browser sign-ins for the views: the
// last completion's error text (empty: none) and how many sign-ins completed
// in this run. Main thread only.
class SignInState final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QString& oauthError() const { return oauthError_; }
    int oauthSignInsCompleted() const { return oauthSignInsCompleted_; }

    void setOAuthError(const QString& error) {
        if (error == oauthError_) return;
        oauthError_ = error;
        emit oauthErrorChanged();
    }
    void countCompletedSignIn() {
        ++oauthSignInsCompleted_;
        emit oauthSignInsCompletedChanged();
    }

signals:
    void oauthErrorChanged();
    void oauthSignInsCompletedChanged();

private:
    QString oauthError_;
    int oauthSignInsCompleted_ = 0;
};

}  // namespace tolvik
