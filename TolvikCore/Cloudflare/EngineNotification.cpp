/*
 * Hashes a notification by folding its six fields into one seed in a fixed order, covering the
 * same fields as the defaulted equality.
 */
#include "TolvikCore/Cloudflare/EngineNotification.h"

#include "TolvikCore/Support/Hashing.h"

std::size_t std::hash<tolvik::EngineNotification>::operator()(
    const tolvik::EngineNotification& notification) const noexcept {
    std::size_t seed = 0;
    tolvik::hashCombineValue(seed, notification.identifier);
    tolvik::hashCombineValue(seed, notification.threadIdentifier);
    tolvik::hashCombineValue(seed, notification.title);
    tolvik::hashCombineValue(seed, notification.body);
    // The flag goes in even without a target, so absence also leaves its mark on the seed.
    tolvik::hashCombine(seed, notification.target ? 1 : 0);
    if (notification.target) tolvik::hashCombineValue(seed, *notification.target);
    tolvik::hashCombine(seed, notification.action ? 1 : 0);
    if (notification.action) tolvik::hashCombineValue(seed, *notification.action);
    return seed;
}
