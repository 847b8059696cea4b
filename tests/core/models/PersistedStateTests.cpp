/*
 * Tests the saved settings state: its first-launch values, how it is read from JSON and how it is
 * written. Two builders supply the data, a small usage record and a populated state, while read()
 * takes a text through parsing and decoding. The reading tests build an expected state by changing
 * a default or populated one and compare whole states, so an unexpected difference in another
 * field shows too. The writing tests inspect the JSON tree first and then hold the direct encoder
 * to that tree's dump, which means a new member has to be added to both paths.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "TolvikCore/Engine/PersistedState.h"

namespace tolvik {
namespace {

// Both calls must give iterators into the same storage, so this relies on allCases() not building
// a new container each time.
const std::set<UsageService> allServices{UsageService::allCases().begin(), UsageService::allCases().end()};

// Only the used amount varies; the period and fetch time are fixed, so a decoded record can be
// compared with a freshly built one whatever the clock says.
AccountUsage kvUsage(double used) {
    BillingPeriod day = BillingPeriod::day(Date::fromUTC(2026, 1, 15, 9));
    return AccountUsage{
        WorkersPlan::free,
        PlanSource::assumed,
        {UsageItem{UsageService::kv, "writes", used, 1000, false, UsageUnit::count, day, std::nullopt}},
        Date::fromUTC(2026, 1, 15, 9, 30)};
}

// A state in which every field differs from the default.
PersistedState populatedState() {
    PersistedState state;
    state.currentAccountID = "acc1";
    state.reauthorizationNotified = {"u2"};
    // An account with an empty map is not the same as a missing account: acc2 has to be written as
    // {} and come back, or the round trip would not compare equal.
    state.baseline = {{"acc1", {{"build-b1", "succeeded"}, {"deployment-d1", "deployed"}}}, {"acc2", {}}};
    state.notifiedBuildStarts = {"build-b2"};
    state.mutedWorkers = {"acc1/api-gateway"};
    state.mutedAccounts = {"acc2"};
    state.notificationsEnabled = false;
    state.unseenFailures = {"build-b3"};
    state.attention = AttentionArea::deployments;
    state.usageAlertsSent = {"acc1|kv.writes|0.8|2026-01-15"};
    state.chosenPlans = {{"acc1", WorkersPlan::paid}, {"acc2", WorkersPlan::free}};
    state.paidUntil = {{"acc1", Date::fromUTC(2026, 3, 1)}};
    // browserRun is hidden by default but left out here. It stays visible after a round trip
    // because knownServices still holds it; a service missing from that list would be hidden again
    // on reading.
    state.hiddenServices = {UsageService::stream, UsageService::d1};
    state.hiddenUsages = {"kv.lists", "r2.classB"};
    state.usage = {{"acc1", kvUsage(250)}};
    state.mcpEnabled = true;
    state.raycastEnabled = true;
    state.mcpPort = 50001;
    return state;
}

// Nothing is caught here, so a DecodingError thrown while decoding reaches the test as it is.
PersistedState read(const std::string& text) {
    return parseJson(text).get<PersistedState>();
}

// Builds a JSON array of the catalogue's raw values without the given one. A name that matches no
// service leaves the list complete, and taking the names from allCases() keeps the documents in
// step with the catalogue.
std::string allServicesBut(const std::string& missing) {
    std::string list;
    for (UsageService service : UsageService::allCases()) {
        if (service.rawValue() == missing) continue;
        // The first entry gets just its opening quote and later ones a comma before it, which
        // gives ["kv","d1"] with no leading or trailing comma.
        list += (list.empty() ? "\"" : ",\"") + std::string(service.rawValue()) + "\"";
    }
    return "[" + list + "]";
}

TEST(PersistedStateDefaults, FirstLaunchState) {
    PersistedState state;
    EXPECT_EQ(state.hiddenServices, (std::set<UsageService>{UsageService::browserRun, UsageService::stream}));
    // Knowing all services from the start lets a later choice to show stream survive, since
    // reading hides a default-hidden service only when the document does not list it as known.
    EXPECT_EQ(state.knownServices, allServices);
    EXPECT_TRUE(state.notificationsEnabled);
    EXPECT_FALSE(state.mcpEnabled);
    EXPECT_FALSE(state.raycastEnabled);
    EXPECT_EQ(state.mcpPort, 47823);
    EXPECT_EQ(state.attention, AttentionArea::usage);
    EXPECT_FALSE(state.currentAccountID);
}

TEST(PersistedStateReading, LenientReadingAndMigration) {
    struct Case {
        const char* name;
        std::string document;
        std::function<void(PersistedState&)> expectedChange;  // applied to the default state
    };
    // The hidden-service cases follow one rule: the result is the stored hidden set plus each
    // default-hidden service absent from knownServices, where a missing list counts as knowing
    // none. With nothing hidden and all but stream known, only stream is added and browserRun
    // stays visible. No case changes knownServices in the expected state, so reading must bring it
    // up to the full catalogue even from an empty list.
    const std::vector<Case> cases = {
        {"empty object is the default state", "{}", [](PersistedState&) {}},
        {"own hidden service keeps the default ones hidden", R"({"hiddenServices":["kv"]})",
         [](PersistedState& s) {
             s.hiddenServices = {UsageService::kv, UsageService::browserRun, UsageService::stream};
         }},
        {"stream not yet known starts hidden",
         R"({"hiddenServices":[],"knownServices":)" + allServicesBut("stream") + "}",
         [](PersistedState& s) { s.hiddenServices = {UsageService::stream}; }},
        {"all known keeps the user's choice to show everything",
         R"({"hiddenServices":[],"knownServices":)" + allServicesBut("") + "}",
         [](PersistedState& s) { s.hiddenServices = {}; }},
        {"nothing known hides the default ones besides the user's",
         R"({"hiddenServices":["d1"],"knownServices":[]})",
         [](PersistedState& s) {
             s.hiddenServices = {UsageService::d1, UsageService::browserRun, UsageService::stream};
         }},
        {"nulls keep the defaults",
         R"({"notificationsEnabled":null,"mcpPort":null,"attention":null,"currentAccountID":null,"usage":null,"baseline":null})",
         [](PersistedState&) {}},
        {"repeated set entries collapse",
         R"({"mutedWorkers":["acc1/a","acc1/a"],"hiddenServices":["kv","kv"]})",
         [](PersistedState& s) {
             s.mutedWorkers = {"acc1/a"};
             s.hiddenServices = {UsageService::kv, UsageService::browserRun, UsageService::stream};
         }},
        {"usage of the wrong shape costs only the usage",
         R"({"usage":{"acc1":{"plan":"free"}},"mcpEnabled":true,"mcpPort":50001,"currentAccountID":"acc1"})",
         [](PersistedState& s) {
             // The stored usage has a plan but no plan source or items, which is too little for an
             // account's usage. The failure is contained: usage stays empty while the three
             // settings beside it are still read.
             s.mcpEnabled = true;
             s.mcpPort = 50001;
             s.currentAccountID = "acc1";
         }},
        {"usage that is not an object costs only the usage", R"({"usage":[],"attention":"deployments"})",
         [](PersistedState& s) { s.attention = AttentionArea::deployments; }},
        {"member names match exactly and unknown members are ignored",
         R"({"MCPPort":1,"mcpport":2,"notificationsenabled":false,"futureSetting":{"x":1}})",
         [](PersistedState&) {}},
        {"a flag, a port and maps are read",
         R"({"notificationsEnabled":false,"mcpPort":8080,"chosenPlans":{"acc1":"paid"},"paidUntil":{"acc1":788918400.5},
             "baseline":{"acc1":{"build-b1":"building"}}})",
         [](PersistedState& s) {
             s.notificationsEnabled = false;
             s.mcpPort = 8080;
             s.chosenPlans = {{"acc1", WorkersPlan::paid}};
             // End dates are stored as a plain number of seconds, and the half second has to
             // survive.
             s.paidUntil = {{"acc1", Date{788918400.5}}};
             s.baseline = {{"acc1", {{"build-b1", "building"}}}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PersistedState expected;
        c.expectedChange(expected);
        // Comparing whole states also catches a document that alters a field its case does not
        // mention.
        EXPECT_EQ(read(c.document), expected);
    }
}

TEST(PersistedStateReading, OneUnreadableAccountUsageEmptiesAllUsage) {
    Json document = populatedState();
    // Only the plan is bad here: "enterprise" is no WorkersPlan, while the plan source and the
    // empty items are well formed. The readable usage of acc1 is lost with it, because usage is
    // kept or dropped as a whole.
    document["usage"]["acc2"] = Json::object(
        {{"plan", "enterprise"}, {"planSource", {{"chosen", Json::object()}}}, {"items", Json::array()}});
    PersistedState expected = populatedState();
    expected.usage.clear();
    EXPECT_EQ(document.get<PersistedState>(), expected);
}

TEST(PersistedStateReading, WrongShapesFailTheWholeDocument) {
    // Outside usage, a value of the wrong type or an unknown name is an error, not a reason to
    // fall back to the default. A null port keeps the default, for example, but the text "47823"
    // and the fraction 47823.5 both throw, and so does one unknown service in a set.
    for (const char* text : {
             R"({"attention":"alerts"})",
             R"({"notificationsEnabled":"yes"})",
             R"({"notificationsEnabled":1})",
             R"({"mcpPort":"47823"})",
             R"({"mcpPort":47823.5})",
             R"({"currentAccountID":7})",
             R"({"mutedWorkers":"acc1/a"})",
             R"({"baseline":{"acc1":["build-b1"]}})",
             R"({"chosenPlans":{"acc1":"enterprise"}})",
             R"({"paidUntil":{"acc1":"2026-03-01T00:00:00Z"}})",
             R"({"hiddenServices":["queues"]})",
             R"({"knownServices":["Workers"]})",
             R"([])",
             R"("engineState")",
         }) {
        SCOPED_TRACE(text);
        EXPECT_THROW(read(text), DecodingError);
    }
}

TEST(PersistedStateWriting, DefaultStateDocument) {
    Json written = PersistedState();
    EXPECT_FALSE(written.contains("currentAccountID"));
    // Eighteen members are written without a current account, nineteen with one. The count comes
    // before the lookups below because operator[] on a non-const tree inserts a null for a missing
    // key, which would change the size.
    EXPECT_EQ(written.size(), 18u);
    for (const char* emptySet : {"reauthorizationNotified", "notifiedBuildStarts", "mutedWorkers",
                                 "mutedAccounts", "unseenFailures", "usageAlertsSent", "hiddenUsages"}) {
        EXPECT_EQ(written[emptySet], Json::array()) << emptySet;
    }
    for (const char* emptyMap : {"baseline", "chosenPlans", "paidUntil", "usage"}) {
        EXPECT_EQ(written[emptyMap], Json::object()) << emptyMap;
    }
    EXPECT_EQ(written["notificationsEnabled"], true);
    EXPECT_EQ(written["attention"], "usage");
    EXPECT_EQ(written["mcpPort"], 47823);
    // Read into a set so that the order in which the services were written does not matter.
    std::set<std::string> hidden = written["hiddenServices"].get<std::set<std::string>>();
    EXPECT_EQ(hidden, (std::set<std::string>{"browserRun", "stream"}));
    EXPECT_EQ(written["knownServices"].size(), 7u);
}

TEST(PersistedStateWriting, PopulatedStateUsesTheStoredForms) {
    Json written = populatedState();
    EXPECT_EQ(written.size(), 19u);
    EXPECT_EQ(written["currentAccountID"], "acc1");
    EXPECT_EQ(written["attention"], "deployments");
    EXPECT_EQ(written["chosenPlans"], parseJson(R"({"acc1":"paid","acc2":"free"})"));
    EXPECT_EQ(written["paidUntil"]["acc1"], Date::fromUTC(2026, 3, 1).seconds);
    EXPECT_EQ(written["baseline"]["acc2"], Json::object());
    EXPECT_EQ(written["usage"]["acc1"]["plan"], "free");
}

TEST(PersistedStateWriting, WriteAndReadBackGivesAnEqualState) {
    for (const PersistedState& state : {PersistedState(), populatedState()}) {
        std::string text = Json(state).dump();
        EXPECT_EQ(read(text), state) << text;
    }
}

TEST(PersistedStateWriting, NonFiniteNumbersNeverEnterTheDocument) {
    // Written as null they would make the whole document, settings included,
    // unreadable on the next launch.
    constexpr double infinity = std::numeric_limits<double>::infinity();
    PersistedState state = populatedState();
    // A missing end date means a paid plan runs on, so "endless" can be dropped without changing
    // its meaning, and NaN is dropped as well. Minus infinity must not vanish, or an ended plan
    // would become an unlimited one; it is stored as distantPast instead.
    state.paidUntil = {{"endless", Date{infinity}},
                       {"unknown", Date{std::numeric_limits<double>::quiet_NaN()}},
                       {"ended", Date{-infinity}},
                       {"dated", Date{788918400}}};
    state.usage["acc2"] = kvUsage(std::numeric_limits<double>::quiet_NaN());

    std::string text = Json(state).dump();
    // The JSON library dumps a non-finite number as null. A plain text search is enough because no
    // key or string in this state contains that word.
    EXPECT_EQ(text.find("null"), std::string::npos) << text;

    PersistedState back = read(text);
    EXPECT_EQ(back.paidUntil,
              (std::map<std::string, Date>{{"ended", Date::distantPast()}, {"dated", Date{788918400}}}));
    EXPECT_EQ(back.mcpPort, 50001);
    EXPECT_EQ(back.usage.at("acc1"), kvUsage(250));
    // Only the presence of acc2 is checked, since its used amount was NaN and cannot come back as
    // it was.
    EXPECT_TRUE(back.usage.contains("acc2"));
}

// The stored document is the tree's dump, byte for byte, so a state saved by
// the direct writer reads back and compares exactly like one saved before it.
TEST(PersistedStateText, SameDocumentAsTheDumpedTree) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    BillingPeriod month = BillingPeriod::month(Date::fromUTC(2026, 1, 15, 9));
    // The amounts cover forms that number writers tend to differ on: exponents (1e20, 3e-7),
    // negative zero, 0.1 + 0.2, which needs 17 digits, and non-finite values in both plain and
    // optional fields.
    AccountUsage mixed{
        WorkersPlan::paid,
        PlanSource::paidEnded,
        {UsageItem{UsageService::workers, "requests", 1e20, 1e7, true, UsageUnit::count, month, 3e-7},
         UsageItem{UsageService::r2, "storage", -0.0, std::nullopt, false, UsageUnit::bytes,
                   BillingPeriod{BillingPeriod::Kind::daily, Date{-infinity}, Date{infinity}},
                   std::numeric_limits<double>::quiet_NaN()},
         UsageItem{UsageService::d1, "rowsRead", 0.1 + 0.2, infinity, false, UsageUnit::gigabyteSeconds,
                   month, 1.0 / 3}},
        std::nullopt};

    struct Case {
        const char* name;
        std::function<void(PersistedState&)> change;
    };
    const std::vector<Case> cases = {
        {"first launch", [](PersistedState&) {}},
        {"every member set", [](PersistedState& state) { state = populatedState(); }},
        {"empty containers, no current account",
         [](PersistedState& state) {
             state = populatedState();
             state.currentAccountID.reset();
             state.baseline = {{"", {}}};
             state.hiddenServices.clear();
             // With no known services, reading hides browserRun and stream again, so this state
             // does not read back equal to itself.
             state.knownServices.clear();
             state.usage = {{"acc1", AccountUsage{}}};
         }},
        {"escapes, controls and other scripts",
         [](PersistedState& state) {
             // The NUL is appended as a char because a string built from a literal would end at
             // it. JSON requires escapes for characters below 0x20, so 0x1f is the last of those,
             // while 0x7f needs none.
             state.currentAccountID =
                 std::string("quote\" back\\slash \b\f\n\r\t nul") + '\0' + "\x01\x1f\x7f";
             // Keys and values here use UTF-8 sequences of two, three and four bytes, and the last
             // value begins with a control character.
             state.baseline = {{"账户", {{"build-\xF0\x9F\x9A\x80", "已部署"}, {"deployment-é", "\x1b[0m"}}}};
             state.hiddenUsages = {"kv.\xE2\x80\xA8", "/slash/"};
             state.mcpPort = -1;
         }},
        {"numbers in every form",
         [&](PersistedState& state) {
             // 5e-324 is the smallest positive double.
             state.paidUntil = {{"whole", Date{788918400}},  {"fraction", Date{788918400.123456789}},
                                {"negative", Date{-1.5}},    {"tiny", Date{5e-324}},
                                {"endless", Date{infinity}}, {"ended", Date{-infinity}}};
             state.usage = {{"acc1", kvUsage(250)}, {"acc2", mixed}, {"acc3", kvUsage(1e-5)}};
             state.mcpPort = 65535;
         }},
    };
    for (const auto& c : cases) {
        PersistedState state;
        c.change(state);
        // Equality is by bytes, so member order, escapes and number formatting all count.
        EXPECT_EQ(encodePersistedState(state), Json(state).dump()) << c.name;
        // Both results are decoded ones, not the state itself, because some cases change on the
        // way: infinite dates are dropped or replaced, and cleared known services are filled in.
        EXPECT_EQ(decodePersistedState(encodePersistedState(state)), decodeValue<PersistedState>(Json(state)))
            << c.name;
    }
}

TEST(PersistedStateText, RefusesWhatTheDumpRefuses) {
    const std::vector<std::string> invalid = {
        "\xC3",              // cut short at the end
        "\xC0\xAF",          // overlong
        "\xE0\x80\xAF",      // overlong
        "\xED\xA0\x80",      // surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF5\x80\x80\x80",  // no such lead byte
        "a\x80"
        "b",          // stray continuation byte
        "\xE2\x82x",  // continuation missing
    };
    for (const auto& text : invalid) {
        PersistedState state;
        state.mutedWorkers = {"acc/" + text};
        EXPECT_THROW(Json(state).dump(), Json::type_error) << ::testing::PrintToString(text);
        // The two writers refuse the same bytes but with different exception types, so a caller
        // that switches between them has to catch the right one.
        EXPECT_THROW(encodePersistedState(state), std::invalid_argument) << ::testing::PrintToString(text);
    }
}

// Matching is exact, including case, and an unknown text gives nullopt instead of an exception.
// The decoder turns such a text into an error for the whole document.
TEST(AttentionAreaText, OnlyItsTwoTexts) {
    EXPECT_EQ(attentionAreaFromRawValue("usage"), AttentionArea::usage);
    EXPECT_EQ(attentionAreaFromRawValue("deployments"), AttentionArea::deployments);
    for (const char* other : {"Usage", "alerts", ""})
        EXPECT_EQ(attentionAreaFromRawValue(other), std::nullopt);
}

}  // namespace
}  // namespace tolvik
