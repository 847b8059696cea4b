// OAuth sign-in: the authorization URL, recognising the callback, and the
// code exchange that adds (or renews) a user.

#include "TolvikCore/Cloudflare/OAuthEncoding.h"
#include "TolvikCore/Engine/AddUserError.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Support/Text.h"

namespace tolvik {

namespace {

// A query component of the authorization URL. What a query may hold stays as
// it is, so the redirect URI reads as itself ("https://…/oauth/callback");
// "&", "=" and "+" are escaped, as they would split or change an item.
std::string encodeAuthorizationQueryComponent(const std::string& text) {
    static constexpr std::string_view kept = "-._~!$'()*,;:@/?";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alphanumeric || kept.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

// The scheme as written: "tolvik" of "tolvik://oauth/callback".
std::string writtenScheme(const Url& url) {
    const std::string& text = url.string();
    auto colon = text.find(':');
    return colon == std::string::npos ? std::string() : text.substr(0, colon);
}

// The value of the first query item named exactly `name`; nullopt when there
// is none or it has no value.
std::optional<std::string> queryValue(const std::string& name, const std::vector<QueryItem>& items) {
    for (const auto& item : items) {
        if (item.name == name) return item.value;
    }
    return std::nullopt;
}

}  // namespace

Url MonitorEngine::beginOAuthSignIn() {
    const std::string state = oauth.statePrefix + randomBase64URLString();
    const std::string verifier = randomBase64URLString();
    pendingAuthorizations[state] = PendingAuthorization{verifier};

    const std::vector<std::pair<std::string, std::string>> items{
        {"response_type", "code"},
        {"client_id", oauth.clientID},
        {"redirect_uri", oauth.redirectURI.string()},
        {"scope", join(oauth.scopes, " ")},
        {"state", state},
        {"code_challenge", pkceCodeChallenge(verifier)},
        {"code_challenge_method", "S256"},
    };
    std::string query;
    for (const auto& [name, value] : items) {
        if (!query.empty()) query += '&';
        query += encodeAuthorizationQueryComponent(name) + "=" + encodeAuthorizationQueryComponent(value);
    }

    std::string text = oauth.authorizationEndpoint.withQueryItems({}).string();
    const auto fragment = text.find('#');
    text.insert(fragment == std::string::npos ? text.size() : fragment, "?" + query);
    if (auto url = Url::parse(text)) return *url;
    // Only an endpoint that is no URL gets here; the encoded form still is one.
    std::vector<QueryItem> encoded;
    for (const auto& [name, value] : items) encoded.push_back(QueryItem{name, value});
    return oauth.authorizationEndpoint.withQueryItems(encoded);
}

bool MonitorEngine::isOAuthCallback(const Url& url) const {
    const Url& callback = oauth.appCallbackURI;
    return writtenScheme(url) == writtenScheme(callback) && url.host() == callback.host() &&
           url.percentEncodedPath() == callback.percentEncodedPath();
}

Task<void> MonitorEngine::completeOAuthSignIn(Url callbackURL) {
    const std::vector<QueryItem> items = callbackURL.queryItems();
    auto state = queryValue("state", items);
    if (!state) throw AddUserError::failed("Unknown or expired sign-in request");
    // Used up before the first wait: a second delivery of the same callback
    // finds nothing.
    auto pending = pendingAuthorizations.find(*state);
    if (pending == pendingAuthorizations.end())
        throw AddUserError::failed("Unknown or expired sign-in request");
    const std::string codeVerifier = pending->second.codeVerifier;
    pendingAuthorizations.erase(pending);

    if (queryValue("error", items)) throw AddUserError::invalidCredential();
    auto code = queryValue("code", items);
    if (!code) throw AddUserError::failed("Missing authorization code");

    std::map<std::string, std::string> form{
        {"grant_type", "authorization_code"},
        {"code", *code},
        {"redirect_uri", oauth.redirectURI.string()},
        {"client_id", oauth.clientID},
        {"code_verifier", codeVerifier},
    };
    std::optional<OAuthTokens> tokens;
    std::optional<CloudflareError> failure;
    try {
        tokens = co_await requestTokens(std::move(form), std::nullopt);
    } catch (const CloudflareError& error) {
        failure = error;
    }
    if (failure) {
        if (failure->is(CloudflareError::Kind::unauthorized)) throw AddUserError::invalidCredential();
        throw AddUserError::failed(failure->description());
    }
    co_await addUser(std::move(*tokens));
}

}  // namespace tolvik
