// URLs from outside: deep links handed over by the desktop and the OAuth
// callback. A parsed URL keeps its text, its parts can be read, and deep
// links are recognised without throwing.

#include "TolvikCore/Engine/AppLink.h"
#include "TolvikCore/Support/Url.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvik;
    auto url = Url::parse(fuzz::text(data, size));
    if (!url) return 0;
    auto again = Url::parse(url->string());
    fuzz::require(again && *again == *url, "a parsed URL parses to itself");
    (void)url->scheme();
    (void)url->host();
    (void)url->port();
    (void)url->path();
    (void)url->queryItems();
    (void)url->fragment();
    if (auto link = AppLink::parse(*url, "tolvik")) {
        // A link the program writes (a notification's page, the widget's tap)
        // leads where the link it was made from led.
        auto written = link->url("tolvik");
        fuzz::require(written.has_value(), "a recognised link can be written");
        auto reread = AppLink::parse(*written, "tolvik");
        fuzz::require(reread && *reread == *link, "a written link leads to the same place");
    }
    return 0;
}
