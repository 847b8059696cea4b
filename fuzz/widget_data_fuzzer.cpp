// The widget data file, which the widget program reads whatever wrote it.

#include "TolvikCore/Usage/WidgetData.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvik::fuzz::decodesAndReadsBack<tolvik::WidgetData>(tolvik::fuzz::text(data, size),
                                                          "the widget data reads back as written");
    return 0;
}
