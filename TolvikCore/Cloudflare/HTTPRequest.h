#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "TolvikCore/Support/Bytes.h"
#include "TolvikCore/Support/Text.h"
#include "TolvikCore/Support/Url.h"

namespace tolvik {

// Header fields by exact name: "Accept" and "accept" are two entries. Readers of
// answers look names up without regard to case (HTTPResponse::headerValue).
using HTTPHeaders = std::map<std::string, std::string>;

// The value of the first header (in name order) whose name equals `name`
// without regard to ASCII case.
std::optional<std::string> headerValue(const HTTPHeaders& headers, std::string_view name);
// The same value where it is stored (it lives as long as `headers` is not
// changed); null for none.
const std::string* findHeader(const HTTPHeaders& headers, std::string_view name);
// findHeader for each of `names`, in one walk through the headers: the values
// where they are stored, nothing for a name without one.
template <std::size_t N>
std::array<std::optional<std::string_view>, N> findHeaders(const HTTPHeaders& headers,
                                                           const std::array<std::string_view, N>& names) {
    std::array<std::optional<std::string_view>, N> found{};
    for (const auto& [key, value] : headers) {
        for (std::size_t i = 0; i < N; ++i) {
            if (!found[i] && equalsIgnoringCase(key, names[i])) found[i] = value;
        }
    }
    return found;
}

// One header field as a request brought it, the name as sent; both lie in
// what holds the request.
struct HTTPHeaderField {
    std::string_view name;
    std::string_view value;
    bool operator==(const HTTPHeaderField&) const = default;
};

// findHeaders over fields in arrival order, for names the fields hold once
// at most (without regard to case); nothing when a name is matched twice,
// since which one counts would then depend on the order.
template <std::size_t N>
std::optional<std::array<std::optional<std::string_view>, N>> findHeaders(
    std::span<const HTTPHeaderField> fields, const std::array<std::string_view, N>& names) {
    std::array<std::optional<std::string_view>, N> found{};
    for (const auto& field : fields) {
        for (std::size_t i = 0; i < N; ++i) {
            if (!equalsIgnoringCase(field.name, names[i])) continue;
            if (found[i]) return std::nullopt;
            found[i] = field.value;
        }
    }
    return found;
}

// A request as the local listener read it, before an HTTPRequest is made of
// it: its parts where they lie (they live as long as what holds them), the
// headers in arrival order.
struct HTTPRequestView {
    std::string_view method;
    const Url& url;
    // The URL's path, percent-decoded.
    std::string_view path;
    std::span<const HTTPHeaderField> headers;
    std::optional<std::string_view> body;
};

// One HTTP request as the core builds it, or as the local listener received it.
// An absent body differs from an empty one, in equality and in hashing.
struct HTTPRequest {
    std::string method;
    Url url;
    HTTPHeaders headers;
    std::optional<Bytes> body;

    HTTPRequest() = default;
    HTTPRequest(std::string method, Url url, HTTPHeaders headers = {},
                std::optional<Bytes> body = std::nullopt)
        : method(std::move(method)),
          url(std::move(url)),
          headers(std::move(headers)),
          body(std::move(body)) {}

    bool operator==(const HTTPRequest&) const = default;
};

}  // namespace tolvik

template <>
struct std::hash<tolvik::HTTPRequest> {
    std::size_t operator()(const tolvik::HTTPRequest& request) const noexcept;
};
