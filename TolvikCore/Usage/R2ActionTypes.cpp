/*
 * Sorts R2 action types into billing metrics with two fixed name sets and one lookup.
 * r2OperationMetric asks the unbilled set first, then the Class A set, and lets everything else
 * fall through to Class B.
 */
#include "TolvikCore/Usage/R2ActionTypes.h"

namespace tolvik {

const std::set<std::string>& r2ClassAActionTypes() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const std::set<std::string> types{"ListBuckets",
                                             "PutBucket",
                                             "ListObjects",
                                             "PutObject",
                                             "CopyObject",
                                             "CompleteMultipartUpload",
                                             "CreateMultipartUpload",
                                             "UploadPart",
                                             "UploadPartCopy",
                                             "ListMultipartUploads",
                                             "ListParts",
                                             "PutBucketEncryption",
                                             "PutBucketCors",
                                             "PutBucketLifecycleConfiguration",
                                             "LifecycleStorageTierTransition"};
    return types;
}

const std::set<std::string>& r2UnbilledActionTypes() {
    static const std::set<std::string> types{"DeleteObject", "DeleteObjects", "DeleteBucket",
                                             "AbortMultipartUpload"};
    return types;
}

// "DeleteObject" gives nothing, "PutObject" gives "classA", and "GetObject", being in neither set,
// gives "classB". A new free action must be added to the unbilled set or it counts as Class B.
std::optional<std::string> r2OperationMetric(const std::string& actionType) {
    if (r2UnbilledActionTypes().contains(actionType)) return std::nullopt;
    return r2ClassAActionTypes().contains(actionType) ? "classA" : "classB";
}

}  // namespace tolvik
