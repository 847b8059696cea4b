/*
 * Turns a Build into the words shown for it, with no state kept between calls. A title comes from
 * the commit message, then the hash, then a fixed word, whichever is found first. The facts are
 * collected as separate parts, with durationText formatting the running time, and joinedFacts
 * makes one line of them.
 */
#include "Tolvik/Panel/ActivityTexts.h"

#include <cmath>

#include "Tolvik/Display/QtText.h"

namespace tolvik {

QString title(Build::Status status) {
    switch (status) {
        case Build::Status::queued:
            return qtr("Queued");
        case Build::Status::building:
            return qtr("Building");
        case Build::Status::succeeded:
            return qtr("Build succeeded");
        case Build::Status::failed:
            return qtr("Build failed");
        case Build::Status::cancelled:
            return qtr("Build cancelled");
    }
    return {};
}

QString title(const Build& build) {
    if (build.commitMessage) {
        // Only the first line counts: the message "\nFix" has an empty one, so the title falls
        // back to the hash although text follows.
        const QString message = toQString(*build.commitMessage);
        // Every newline character ends the first line, not only "\n".
        qsizetype end = 0;
        while (end < message.size()) {
            const QChar c = message.at(end);
            if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) ||
                c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                break;
            ++end;
        }
        QStringView first = QStringView(message).left(end);
        while (!first.isEmpty() && (first.front() == u' ' || first.front() == u'\t')) first = first.mid(1);
        while (!first.isEmpty() && (first.back() == u' ' || first.back() == u'\t')) first.chop(1);
        if (!first.isEmpty()) return first.toString();
    }
    if (build.commitHash && !build.commitHash->empty())
        return qtr("Build #") + toQString(*build.commitHash).left(7);
    return qtr("Build");
}

// Fractions are cut before the sign is decided: 75.9 becomes 75, which is 60 + 15 and thus "1m
// 15s", while -0.4 becomes 0 and shows as "0s" without a minus. NaN and infinity give an empty
// text.
QString durationText(double seconds) {
    if (!std::isfinite(seconds)) return {};
    const bool negative = seconds < 0;
    const long long whole = static_cast<long long>(std::fabs(seconds));
    const long long minutes = whole / 60;
    const long long rest = whole % 60;
    QString text;
    if (minutes > 0 && rest > 0)
        text = qtr("%sm %ss", {QString::number(minutes), QString::number(rest)});
    else if (minutes > 0)
        text = qtr("%sm", {QString::number(minutes)});
    else
        text = qtr("%ss", {QString::number(rest)});
    return negative && whole > 0 ? QStringLiteral("-") + text : text;
}

QStringList facts(const Build& build, Date now, bool includeStatus, bool includeAuthor) {
    QStringList parts;
    if (includeStatus || build.status == Build::Status::failed) parts << title(build.status);
    if (build.branch && !build.branch->empty()) parts << toQString(*build.branch);
    // A Build without a duration adds no part, but one of zero seconds does, as "0s".
    if (auto duration = build.duration(now)) parts << durationText(*duration);
    if (includeAuthor && build.author && !build.author->empty()) parts << toQString(*build.author);
    return parts;
}

QString joinedFacts(const QStringList& parts) {
    return parts.join(QStringLiteral(" \u00B7 "));
}

}  // namespace tolvik
