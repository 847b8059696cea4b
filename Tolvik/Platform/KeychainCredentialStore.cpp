#include "Tolvik/Platform/KeychainCredentialStore.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "TolvikCore/Engine/StoredUser.h"
#include "TolvikCore/Support/Log.h"

namespace tolvik {

namespace {

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isJsonSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isJsonSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The texts of the top-level elements of `text`, which parsed as a JSON
// array: split at the commas outside strings, objects and nested arrays.
std::vector<std::string_view> arrayElementTexts(std::string_view text) {
    std::vector<std::string_view> elements;
    const std::size_t open = text.find('[');
    if (open == std::string_view::npos) return elements;
    std::size_t start = open + 1;
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if ((c == ',' || c == ']') && depth == 0) {
            const std::string_view element = trimmed(text.substr(start, i - start));
            if (!element.empty() || c == ',') elements.push_back(element);
            if (c == ']') break;
            start = i + 1;
        }
    }
    return elements;
}

// Runs a keyring operation. One the keyring did not answer in time is, to
// the engine, a wait and not a failure.
template <class Operation>
auto answered(Operation operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (const KeychainItem::KeychainError& error) {
        if (error.notAnswering) throw CredentialStoreNotAnswering(error.what());
        throw;
    }
}

std::optional<std::string> recordID(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    const auto id = element.find("id");
    if (id == element.end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

}  // namespace

std::vector<StoredUser> KeychainCredentialStore::load() {
    const std::optional<Bytes> data = answered([this] { return item_.loadData(); });
    if (!data) {
        kept_.clear();
        return {};
    }
    StoredUsers stored;
    std::vector<KeptRecord> kept;
    try {
        const Json document = parseJson(*data);
        stored = decodeValue<StoredUsers>(document);
        const auto texts = arrayElementTexts(*data);
        for (std::size_t position : stored.dropped) {
            const Json& element = document.at(position);
            // The split cannot disagree with the parser on a document the
            // parser took; should it ever, the element's content is kept.
            const std::string text =
                texts.size() == document.size() ? std::string(texts[position]) : element.dump();
            kept.push_back(KeptRecord{text, recordID(element)});
        }
    } catch (const std::exception&) {
        // The keyring answered, with bytes that are no list of users. The
        // decoder's message may quote them: it is not passed on.
        kept_.clear();
        throw UnreadableCredentials("the stored users are not a JSON array of users");
    }
    kept_ = std::move(kept);
    return std::move(stored.users);
}

void KeychainCredentialStore::save(const std::vector<StoredUser>& users) {
    // A sign-in of the user a kept record belongs to replaces that record.
    std::erase_if(kept_, [&users](const KeptRecord& record) {
        return record.id && std::any_of(users.begin(), users.end(),
                                        [&record](const StoredUser& user) { return user.id == *record.id; });
    });
    std::string text = "[";
    const auto append = [&text](std::string_view element) {
        if (text.size() > 1) text += ',';
        text += element;
    };
    for (const StoredUser& user : users) append(Json(user).dump());
    for (const KeptRecord& record : kept_) append(record.text);
    text += ']';
    answered([&] { item_.saveData(text); });
    if (!kept_.empty() && !toldKept_) {
        toldKept_ = true;
        logNotice(LogCategory::auth,
                  fmt::format("Saved the stored users with {} record(s) this version of Tolvik can't read, "
                              "kept as they were",
                              kept_.size()));
    }
}

}  // namespace tolvik
