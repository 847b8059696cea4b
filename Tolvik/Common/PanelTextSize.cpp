/*
 * Maps the popover's text sizes to their stored names and scale factors, and reads the stored
 * choice back, falling back to the default size when it isn't usable.
 */
#include "Tolvik/Common/PanelTextSize.h"

#include "Tolvik/Common/Preferences.h"

namespace tolvik {

std::string_view rawValue(PanelTextSize size) {
    switch (size) {
        case PanelTextSize::small:
            return "small";
        case PanelTextSize::medium:
            return "medium";
        case PanelTextSize::large:
            return "large";
    }
    return "medium";
}

std::optional<PanelTextSize> panelTextSizeFromRawValue(std::string_view rawValue) {
    // Searches through rawValue, so both directions share one set of names; the comparison is
    // case-sensitive.
    for (PanelTextSize size : allPanelTextSizes) {
        if (tolvik::rawValue(size) == rawValue) return size;
    }
    return std::nullopt;
}

double panelScale(PanelTextSize size) {
    switch (size) {
        case PanelTextSize::small:
            return 1.0;
        case PanelTextSize::medium:
            return 1.12;
        case PanelTextSize::large:
            return 1.25;
    }
    return 1.12;
}

PanelTextSize storedPanelTextSize(const Preferences& preferences) {
    const QVariant stored = preferences.value(QString::fromLatin1(panelTextSizeKey));
    // Checked before toString, which would also turn a number into text.
    if (stored.typeId() != QMetaType::QString) return defaultPanelTextSize;
    return panelTextSizeFromRawValue(stored.toString().toStdString()).value_or(defaultPanelTextSize);
}

}  // namespace tolvik
