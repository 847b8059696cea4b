#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace tolvik {

class EngineFace;
struct Account;

// What the account switcher shows, read from the engine at one moment: the
// label, one section per signed-in user with the accounts it owns, and the
// Workers plan entry while an account is current.
struct AccountSwitcherContent {
    struct Item {
        std::string accountID;
        QString title;
        bool isCurrent = false;
        bool operator==(const Item&) const = default;
    };
    struct Section {
        QString header;
        std::vector<Item> items;
        bool operator==(const Section&) const = default;
    };

    // The current account's name, else "No Account".
    QString label;
    // The current account's name verbatim; empty without one.
    QString help;
    std::vector<Section> sections;
    // A current account id is set (even one whose account is not listed yet).
    bool showsWorkersPlan = false;
    QString workersPlanTitle;

    static AccountSwitcherContent make(const EngineFace& engine);

    // The account's name, followed by " — also via " and the other signed-in
    // users that reach it when there are any.
    static QString accountTitle(const Account& account, const EngineFace& engine);
    // The plan the current account's usage was measured under, else the
    // user's choice for it, else Free.
    static QString currentWorkersPlanTitle(const EngineFace& engine);
};

// Names joined as a list in the applied language: "A and B", "A, B, and C";
// "A和B", "A、B和C".
QString conjunctionList(const QStringList& names);

}  // namespace tolvik
