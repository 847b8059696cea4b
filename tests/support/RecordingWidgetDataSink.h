#pragma once

#include <optional>
#include <vector>

#include "TolvikCore/Usage/WidgetData.h"
#include "TolvikCore/Usage/WidgetDataSink.h"

namespace tolvik {

// Records every write to the widget data sink; `current` is what the widget
// would show now (nullopt after a write of nullopt, as the file is removed).
class RecordingWidgetDataSink final : public WidgetDataSink {
public:
    struct Write {
        std::optional<WidgetData> data;
        bool reload = false;
        bool operator==(const Write&) const = default;
    };

    void write(const std::optional<WidgetData>& data, bool reload) override {
        writes.push_back(Write{data, reload});
        current = data;
    }

    std::vector<Write> writes;
    std::optional<WidgetData> current;
};

}  // namespace tolvik
