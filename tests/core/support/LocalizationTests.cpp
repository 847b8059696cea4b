/*
 * Checks that the language setting decides what tr returns. Each test arranges the locale
 * variables, calls applyLanguage with a setting and, in all but one, the catalogue folder, then
 * compares tr of a known English text with its English or Chinese wording. The variables and the
 * applied language belong to the whole process, so the fixture saves the variables before a test
 * and afterwards restores them and goes back to English.
 */
#include "TolvikCore/Support/Localization.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <map>
#include <optional>

namespace tolvik {
namespace {

constexpr const char* signInCancelled = "Sign-in was cancelled or denied.";
constexpr const char* signInCancelledChinese = "登录已取消或被拒绝。";
constexpr const char* couldNotFinish = "Couldn't finish signing in. Try again.";
constexpr const char* couldNotFinishChinese = "无法完成登录。请重试。";

// Puts the locale environment variables back after each test.
class LocalizationTest : public testing::Test {
protected:
    // Saving, restoring and clearing all walk this one list. A test that sets a variable missing
    // from it would leak that value into the tests after it.
    static constexpr const char* variables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

    void SetUp() override {
        for (const char* name : variables) {
            // A variable that is unset gets no entry, which keeps it apart from one set to an
            // empty text: TearDown unsets the first and writes the second back. The value is
            // copied because a later setenv may invalidate the pointer from getenv.
            if (const char* value = std::getenv(name)) saved_[name] = value;
        }
    }
    void TearDown() override {
        for (const char* name : variables) {
            auto found = saved_.find(name);
            if (found != saved_.end())
                setenv(name, found->second.c_str(), 1);
            else
                unsetenv(name);
        }
        // The applied language outlasts a test just as the variables do, so it is reset too.
        applyLanguage(AppLanguage::english, TOLVIK_LOCALE_DIR);
    }

    static void setEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
        // Clearing all four first makes the given values the whole locale environment. Otherwise
        // an LC_ALL from the machine running the tests would override the LANG a test sets.
        for (const char* name : variables) unsetenv(name);
        for (const auto& [name, value] : values) setenv(name, value, 1);
    }

private:
    std::map<std::string, std::string> saved_;
};

TEST_F(LocalizationTest, ChosenLanguageSelectsTheCatalogueUnderTheCLocale) {
    // Nothing in a test program calls setlocale: this is the case gettext
    // would ignore a language preference in.
    std::setlocale(LC_ALL, "C");

    applyLanguage(AppLanguage::simplifiedChinese, TOLVIK_LOCALE_DIR);
    EXPECT_EQ(currentLanguage(), AppLanguage::simplifiedChinese);
    EXPECT_EQ(tr(signInCancelled), signInCancelledChinese);
    EXPECT_EQ(tr(couldNotFinish), couldNotFinishChinese);
    EXPECT_EQ(tr("A text without a translation"), "A text without a translation");
    // gettext answers an empty msgid with the catalogue's header, so an empty text has to be kept
    // from that lookup.
    EXPECT_EQ(tr(""), "");

    applyLanguage(AppLanguage::english, TOLVIK_LOCALE_DIR);
    EXPECT_EQ(currentLanguage(), AppLanguage::english);
    EXPECT_EQ(tr(signInCancelled), signInCancelled);

    // Switching back is not defeated by a cached lookup.
    applyLanguage(AppLanguage::simplifiedChinese, TOLVIK_LOCALE_DIR);
    EXPECT_EQ(tr(signInCancelled), signInCancelledChinese);
}

TEST_F(LocalizationTest, ChineseIsShownWhateverTheProcessLocaleIs) {
    for (const char* locale : {"C", "C.UTF-8", "POSIX"}) {
        // setlocale returns null for a locale the system doesn't have, as may be the case with
        // C.UTF-8; that round is skipped rather than failed.
        if (!std::setlocale(LC_ALL, locale)) continue;
        applyLanguage(AppLanguage::simplifiedChinese, TOLVIK_LOCALE_DIR);
        EXPECT_EQ(tr(signInCancelled), signInCancelledChinese) << locale;
    }
    // The fixture restores variables only, so the process locale is put back by hand.
    std::setlocale(LC_ALL, "C");
}

TEST_F(LocalizationTest, EnglishIgnoresAChineseEnvironment) {
    // Both variables ask for Chinese, so English can only come from the explicit setting.
    setEnvironment({{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", "zh_CN"}});
    applyLanguage(AppLanguage::english, TOLVIK_LOCALE_DIR);
    EXPECT_EQ(tr(signInCancelled), signInCancelled);
}

struct SystemCase {
    std::vector<std::pair<const char*, const char*>> environment;
    bool chinese;
};

TEST_F(LocalizationTest, SystemChoiceFollowsTheEnvironment) {
    // LC_ALL beats LC_MESSAGES, which beats LANG. LANGUAGE is a list read from the left:
    // "fr:zh_CN:en" passes over French, which has no catalogue, and gives Chinese, while
    // "en_GB:zh_CN" stops at English. With LANG=C the list is ignored, with C.UTF-8 it counts. The
    // regions zh_TW and zh_HK get English, not the simplified texts.
    std::vector<SystemCase> cases{
        {{{"LANG", "zh_CN.UTF-8"}}, true},
        {{{"LANG", "zh_SG.UTF-8"}}, true},
        {{{"LANG", "en_US.UTF-8"}}, false},
        {{{"LANG", "de_DE.UTF-8"}}, false},
        {{{"LANG", "zh_TW.UTF-8"}}, false},
        {{{"LANG", "zh_HK.UTF-8"}}, false},
        {{}, false},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "zh_CN.UTF-8"}}, true},
        {{{"LANG", "zh_CN.UTF-8"}, {"LC_ALL", "en_GB.UTF-8"}}, false},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:zh_CN:en"}}, true},
        {{{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", "en_GB:zh_CN"}}, false},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:de"}}, false},
        {{{"LANG", "C"}, {"LANGUAGE", "zh_CN"}}, false},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "zh_CN"}}, true},
    };
    for (const auto& [environment, chinese] : cases) {
        std::string description;
        for (const auto& [name, value] : environment) description += std::string(name) + "=" + value + " ";
        // Drops what the previous case set, so that a case with no variables really runs with
        // none.
        setEnvironment({});
        for (const auto& [name, value] : environment) setenv(name, value, 1);

        applyLanguage(AppLanguage::system, TOLVIK_LOCALE_DIR);
        // The setting itself is reported, not the language it led to.
        EXPECT_EQ(currentLanguage(), AppLanguage::system);
        EXPECT_EQ(tr(signInCancelled), chinese ? signInCancelledChinese : signInCancelled) << description;
    }
}

TEST_F(LocalizationTest, SystemChoiceAfterAnExplicitOneReadsTheUsersEnvironment) {
    setEnvironment({{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "en_US"}});
    applyLanguage(AppLanguage::simplifiedChinese, TOLVIK_LOCALE_DIR);
    EXPECT_EQ(tr(signInCancelled), signInCancelledChinese);
    // The LANGUAGE value put in place for Chinese is not mistaken for the user's.
    applyLanguage(AppLanguage::system, TOLVIK_LOCALE_DIR);
    EXPECT_EQ(tr(signInCancelled), signInCancelled);
    // The user's own value must be back in the environment itself, where gettext reads it.
    ASSERT_NE(std::getenv("LANGUAGE"), nullptr);
    EXPECT_STREQ(std::getenv("LANGUAGE"), "en_US");
}

TEST_F(LocalizationTest, DefaultLocaleFolderFindsTheBuiltCatalogue) {
    applyLanguage(AppLanguage::simplifiedChinese);
    EXPECT_EQ(tr(signInCancelled), signInCancelledChinese);
}

TEST(LanguageCodeTest, Codes) {
    EXPECT_EQ(languageCode(AppLanguage::english), "en");
    EXPECT_EQ(languageCode(AppLanguage::simplifiedChinese), "zh-Hans");
    EXPECT_EQ(languageCode(AppLanguage::system), "");
}

}  // namespace
}  // namespace tolvik
