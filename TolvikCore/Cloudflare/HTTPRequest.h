#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Header fields in arrival order, either laid out whole or read from where
// they lie one at a time as they are walked (a request's head read line by
// line, say, which needs no room for each field). Copies walk the same fields.
class HTTPHeaderFields {
public:
    // Gives the field at `cursor` and moves `cursor` past it; nothing once
    // `cursor` is at the end of the `size` bytes or fields at `source`.
    using Next = std::optional<HTTPHeaderField> (*)(const void* source, std::size_t size, std::size_t& cursor);

    HTTPHeaderFields() : HTTPHeaderFields(std::span<const HTTPHeaderField>()) {}
    HTTPHeaderFields(std::span<const HTTPHeaderField> fields)
        : source_(fields.data()), size_(fields.size()), start_(0), next_(&nextLaidOut) {}
    HTTPHeaderFields(const std::vector<HTTPHeaderField>& fields)
        : HTTPHeaderFields(std::span<const HTTPHeaderField>(fields)) {}
    // `nameSizes` may say which sizes the fields' names have (see
    // mayHoldNameOfSize); by default any.
    HTTPHeaderFields(const void* source, std::size_t size, std::size_t start, Next next,
                     std::uint64_t nameSizes = ~std::uint64_t(0))
        : source_(source), size_(size), start_(start), next_(next), nameSizes_(nameSizes) {}

    // The bit for names of `size` bytes in a set of name sizes, all sizes
    // from 63 up sharing the last.
    static constexpr std::uint64_t nameSizeBit(std::size_t size) {
        return std::uint64_t(1) << (size < 63 ? size : 63);
    }
    // False only when no field's name has `size` bytes: a lookup of such a
    // name needs no walk through the fields (a head of a megabyte of short
    // lines, say, looked up for "authorization").
    bool mayHoldNameOfSize(std::size_t size) const { return (nameSizes_ & nameSizeBit(size)) != 0; }

    struct End {};
    class Iterator {
    public:
        using value_type = HTTPHeaderField;
        using difference_type = std::ptrdiff_t;
        const HTTPHeaderField& operator*() const { return *field_; }
        const HTTPHeaderField* operator->() const { return &*field_; }
        Iterator& operator++() {
            field_ = fields_->next_(fields_->source_, fields_->size_, cursor_);
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(End) const { return !field_; }

    private:
        friend class HTTPHeaderFields;
        explicit Iterator(const HTTPHeaderFields& fields) : fields_(&fields), cursor_(fields.start_) { ++*this; }
        const HTTPHeaderFields* fields_;
        std::size_t cursor_;
        std::optional<HTTPHeaderField> field_;
    };
    Iterator begin() const { return Iterator(*this); }
    End end() const { return {}; }

private:
    static std::optional<HTTPHeaderField> nextLaidOut(const void* source, std::size_t size, std::size_t& cursor) {
        if (cursor == size) return std::nullopt;
        return static_cast<const HTTPHeaderField*>(source)[cursor++];
    }

    const void* source_;
    std::size_t size_;
    std::size_t start_;
    Next next_;
    std::uint64_t nameSizes_ = ~std::uint64_t(0);
};

// findHeaders over fields in arrival order, for names the fields hold once
// at most (without regard to case); nothing when a name is matched twice,
// since which one counts would then depend on the order (or, for a name
// that comes again letter for letter, on the joining of its values).
template <std::size_t N>
std::optional<std::array<std::optional<std::string_view>, N>> findHeaders(
    const HTTPHeaderFields& fields, const std::array<std::string_view, N>& names) {
    std::array<std::optional<std::string_view>, N> found{};
    if (std::none_of(names.begin(), names.end(),
                     [&](std::string_view name) { return fields.mayHoldNameOfSize(name.size()); }))
        return found;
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
// header lines in arrival order as sent: a name that comes on several lines
// comes once for each, where the request made of it has one entry whose
// values are joined.
struct HTTPRequestView {
    std::string_view method;
    const Url& url;
    // The URL's path, percent-decoded.
    std::string_view path;
    HTTPHeaderFields headers;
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
