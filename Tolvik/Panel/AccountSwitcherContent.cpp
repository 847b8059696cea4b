/*
 * Builds the switcher's texts from the engine in one pass. make goes through the users and their
 * accounts, calls accountTitle for each row and, while an account id is set,
 * currentWorkersPlanTitle for the plan entry. The result holds its own strings and ids, so it
 * stays as it was when the engine moves on.
 */
#include "Tolvik/Panel/AccountSwitcherContent.h"

#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/ShownText.h"
#include "Tolvik/Display/WorkersPlanTitle.h"
#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

QString conjunctionList(const QStringList& names) {
    if (names.isEmpty()) return {};
    if (names.size() == 1) return names.front();
    if (names.size() == 2) return qtr("%s and %s", {names[0], names[1]});
    QString joined = names.front();
    // Joins the middle names and stops before the last, which needs the "and": A, B, C, D grows to
    // "A, B", then "A, B, C", then "A, B, C, and D". Each step goes through qtr so that a
    // translation can change the separators.
    for (qsizetype i = 1; i + 1 < names.size(); ++i) joined = qtr("%s, %s", {joined, names[i]});
    return qtr("%s, and %s", {joined, names.back()});
}

QString AccountSwitcherContent::accountTitle(const Account& account, const EngineFace& engine) {
    QStringList others;
    for (const auto& userID : account.alsoAccessibleVia) {
        // An id the engine has no user for is skipped; if none is left, the account shows its name
        // alone.
        if (const auto user = engine.user(userID)) others << isolatedPiece(toQString(user->displayName()));
    }
    if (others.isEmpty()) return shownText(toQString(account.name));
    return qtr("%s — also via %s", {isolatedPiece(toQString(account.name)), conjunctionList(others)});
}

QString AccountSwitcherContent::currentWorkersPlanTitle(const EngineFace& engine) {
    WorkersPlan plan = WorkersPlan::free;
    // Usage at hand wins over the chosen plan, which counts only until there is some.
    if (const auto usage = engine.currentUsage()) {
        plan = usage->plan;
    } else if (const auto& current = engine.currentAccountID()) {
        plan = engine.chosenPlan(*current).value_or(WorkersPlan::free);
    }
    return tolvik::workersPlanTitle(plan);
}

AccountSwitcherContent AccountSwitcherContent::make(const EngineFace& engine) {
    AccountSwitcherContent content;
    const auto current = engine.currentAccount();
    content.label = current ? shownText(toQString(current->name)) : qtr("No Account");
    content.help = current ? shownText(toQString(current->name)) : QString();
    const auto& currentID = engine.currentAccountID();
    for (const auto& user : engine.users()) {
        Section section;
        section.header =
            user.status == User::Status::needsReauthorization
                ? qtr("%s — needs re-authorization", {isolatedPiece(toQString(user.displayName()))})
                : shownText(toQString(user.displayName()));
        for (const auto& account : engine.accounts(user.id)) {
            section.items.push_back(Item{account.id, accountTitle(account, engine), currentID == account.id});
        }
        content.sections.push_back(std::move(section));
    }
    // Tests the id, not the account: with an id whose account is not found, the label reads "No
    // Account" while the plan entry still shows.
    content.showsWorkersPlan = currentID.has_value();
    if (content.showsWorkersPlan) content.workersPlanTitle = currentWorkersPlanTitle(engine);
    return content;
}

}  // namespace tolvik
