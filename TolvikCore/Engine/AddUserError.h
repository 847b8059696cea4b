#pragma once

#include <exception>
#include <string>

namespace tolvik {

// Why a sign-in did not add or renew a user.
class AddUserError : public std::exception {
public:
    enum class Kind {
        // Adding failed for the stated reason.
        failed,
        // The sign-in was denied or cancelled, or Cloudflare refused the new credential.
        invalidCredential,
    };

    static AddUserError failed(std::string reason) { return AddUserError(Kind::failed, std::move(reason)); }
    static AddUserError invalidCredential() { return AddUserError(Kind::invalidCredential, {}); }

    Kind kind() const { return kind_; }
    // The reason of failed; empty for invalidCredential.
    const std::string& reason() const { return reason_; }

    const char* what() const noexcept override;

    bool operator==(const AddUserError& other) const {
        return kind_ == other.kind_ && reason_ == other.reason_;
    }

private:
    AddUserError(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}

    Kind kind_;
    std::string reason_;
};

}  // namespace tolvik
