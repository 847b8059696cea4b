#pragma once

#include <optional>

namespace tolvik {

struct WidgetData;

// Hands the widget data to the desktop widget.
//
// write() stores the snapshot (nullopt removes it) and then, when `reload` is
// true, asks the widget to reload. Failures stay inside the sink.
// Thread: main thread only, synchronous. Ownership: owned by the engine.
class WidgetDataSink {
public:
    virtual ~WidgetDataSink() = default;
    virtual void write(const std::optional<WidgetData>& data, bool reload) = 0;
};

}  // namespace tolvik
