/*
 * Gives the stored reason or a fixed word; the reason's pointer lasts only as long as the error
 * object.
 */
#include "TolvikCore/Engine/AddUserError.h"

namespace tolvik {

const char* AddUserError::what() const noexcept {
    return kind_ == Kind::failed ? reason_.c_str() : "invalidCredential";
}

}  // namespace tolvik
