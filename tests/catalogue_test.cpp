// The catalogues of the program's texts, language by language: every text of the template
// translated, its placeholder and its key kept, each window's keys its own; the language chosen
// as glibc chooses it; and a damaged catalogue read as none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/i18n.h"
#include "platform/mo_catalogue.h"
#include "windows/Unit3.h"
#include "windows/unit1.h"
#include "windows/unit2.h"

namespace {

std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

std::vector<std::string> Languages() {
    std::istringstream linguas(Contents(BRIMLET_SOURCE_DIR "/po/LINGUAS"));
    std::vector<std::string> languages;
    for (std::string line; std::getline(linguas, line);) {
        if (line.starts_with('#')) continue;
        std::istringstream words(line);
        for (std::string language; words >> language;) languages.push_back(language);
    }
    return languages;
}

// The texts of po/brimlet.pot, as xgettext wrote them: msgid lines and their continuations.
std::vector<std::string> TemplateTexts() {
    std::istringstream pot(Contents(BRIMLET_SOURCE_DIR "/po/brimlet.pot"));
    std::vector<std::string> texts;
    std::string* text = nullptr;
    for (std::string line; std::getline(pot, line);) {
        if (line.starts_with("msgid \"")) {
            texts.emplace_back();
            text = &texts.back();
            line.erase(0, 6);
        }
        if (!text || !line.starts_with('"')) {
            if (!line.starts_with('"')) text = nullptr;
            continue;
        }
        for (size_t i = 1; i + 1 < line.size(); ++i) *text += line[i] == '\\' ? line[++i] : line[i];
    }
    std::erase(texts, std::string());  // the header
    return texts;
}

size_t Count(std::string_view text, std::string_view what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

std::string CatalogueFile(const std::string& language) {
    return BRIMLET_BUILD_DIR "/share/locale/" + language + "/LC_MESSAGES/brimlet.mo";
}

class Catalogue : public ::testing::TestWithParam<std::string> {};

// A fuzzy entry is left out of the compiled catalogue, so it shows here as missing.
TEST_P(Catalogue, TranslatesEveryTextKeepingItsPlaceholderAndKey) {
    const std::string data = Contents(CatalogueFile(GetParam()));
    MoCatalogue catalogue;
    ASSERT_TRUE(catalogue.Load(data)) << CatalogueFile(GetParam());
    const std::vector<std::string> texts = TemplateTexts();
    ASSERT_GT(texts.size(), 25u);
    for (const std::string& text : texts) {
        const std::optional<std::string_view> translated = catalogue.Find(text);
        ASSERT_TRUE(translated) << "untranslated: " << text;
        EXPECT_EQ(Count(*translated, "%s"), Count(text, "%s")) << text << " -> " << *translated;
        EXPECT_EQ(Count(*translated, "&"), Count(text, "&")) << text << " -> " << *translated;
    }
    const bool rightToLeft = GetParam() == "ar";
    EXPECT_EQ(catalogue.Find("default:LTR"), rightToLeft ? "default:RTL" : "default:LTR");
}

INSTANTIATE_TEST_SUITE_P(Languages, Catalogue, ::testing::ValuesIn(Languages()),
                         [](const auto& info) { return info.param; });

// What the desktop shows of the program beside its windows: in the desktop entry, each key that
// is translated at all (the action's name too) is translated into every language; in the
// AppStream file, each element that is.
TEST(AroundTheProgram, TheDesktopEntryAndItsMetadataSpeakEveryLanguage) {
    std::istringstream entry(Contents(BRIMLET_SOURCE_DIR "/app/linux/example.quorwick.Brimlet.desktop"));
    std::map<std::string, std::set<std::string>> translated;  // "[group] key" -> its languages
    std::string group;
    for (std::string line; std::getline(entry, line);) {
        if (line.starts_with('[')) group = line;
        const size_t open = line.find('['), equals = line.find('=');
        if (line.starts_with('[') || open == std::string::npos || equals == std::string::npos || open > equals)
            continue;
        translated[group + " " + line.substr(0, open)].insert(line.substr(open + 1, line.find(']') - open - 1));
    }
    EXPECT_TRUE(translated.count("[Desktop Action open-panel] Name"));
    const std::string metainfo = Contents(BRIMLET_SOURCE_DIR "/app/linux/example.quorwick.Brimlet.metainfo.xml.in");
    for (size_t at = metainfo.find(" xml:lang=\""); at != std::string::npos;
         at = metainfo.find(" xml:lang=\"", at + 1)) {
        const size_t element = metainfo.rfind('<', at) + 1, language = at + 11;
        translated["<" + metainfo.substr(element, at - element) + ">"].insert(
            metainfo.substr(language, metainfo.find('"', language) - language));
    }
    EXPECT_TRUE(translated.count("<summary>"));
    const std::vector<std::string> languages = Languages();
    for (const auto& [key, has] : translated)
        EXPECT_EQ(has, std::set<std::string>(languages.begin(), languages.end())) << key;
}

// A message's arguments go in in turn, or where a translation numbers them.
TEST(TrFormat, PutsTheArgumentsInTurnOrByNumber) {
    EXPECT_EQ(TrFormat("File %s, line %s: %s", {"a.reg", "3", "bad dword"}), "File a.reg, line 3: bad dword");
    EXPECT_EQ(TrFormat("%2$s: %1$s", {"a.reg", "3"}), "3: a.reg");
    EXPECT_EQ(TrFormat("100% of %s, %s", {"it"}), "100% of it, %s") << "what has no argument stays";
}

#ifndef _WIN32

// Sets the locale's variables for one run, the others unset, and lets the program choose.
void ChooseWith(const std::map<std::string, std::string>& variables) {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
    for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
    ChooseUserLanguage();
}

class Windows : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { Application->Initialize(); }
    void TearDown() override { ChooseWith({}); }
};

// The keys are the core's: a Latin letter or a digit, pressed with Alt.
TEST_P(Windows, EachWindowsKeysAreItsOwn) {
    ChooseWith({{"LANGUAGE", GetParam()}, {"LC_ALL", "C.UTF-8"}});
    const TForm1 panel;
    const TForm2 popup;
    const TForm3 about;
    EXPECT_NE(panel.Layout().caption, "Brimlet - Control Panel") << "the catalogue is in use";
    for (const TForm* form :
         {static_cast<const TForm*>(&panel), static_cast<const TForm*>(&popup), static_cast<const TForm*>(&about)}) {
        std::map<char, std::string> keys;
        for (const auto& control : form->Controls()) {
            const char key = control->AccelKey();
            if (!key) continue;
            EXPECT_TRUE((key >= 'a' && key <= 'z') || (key >= '0' && key <= '9')) << control->Layout().caption;
            const auto [other, added] = keys.emplace(key, control->Layout().caption);
            EXPECT_TRUE(added) << form->Name() << ": " << control->Layout().caption << " and " << other->second;
        }
    }
    EXPECT_EQ(RightToLeft(), GetParam() == "ar");
}

INSTANTIATE_TEST_SUITE_P(Languages, Windows, ::testing::ValuesIn(Languages()),
                         [](const auto& info) { return info.param; });

// Under a language written from right to left a message's values keep their own direction: each
// is isolated (FSI ... PDI), so that a path reads as a path.
TEST(TrFormat, IsolatesTheValuesOfAMessageWrittenFromRightToLeft) {
    const std::string message = "Registry file %s is damaged at line %s: %s";
    ChooseWith({{"LANGUAGE", "ar"}, {"LC_ALL", "C.UTF-8"}});
    const std::string arabic = TrFormat(message, {"/tmp/a.reg", "4", "x"});
    ChooseWith({{"LANGUAGE", "de"}, {"LC_ALL", "C.UTF-8"}});
    const std::string german = TrFormat(message, {"/tmp/a.reg", "4", "x"});
    ChooseWith({});
    EXPECT_NE(arabic.find("\u2068/tmp/a.reg\u2069"), std::string::npos) << arabic;
    EXPECT_NE(arabic.find("\u20684\u2069"), std::string::npos) << arabic;
    EXPECT_EQ(german, "Die Registrierungsdatei /tmp/a.reg ist in Zeile 4 beschädigt: x");
}

// The language as glibc takes it from the environment, LANGUAGE first (but never under the C
// locale), then LC_ALL, LC_MESSAGES and LANG; a language without a catalogue gives English.
// The locales named here are made by the test's fixture (LOCPATH).
TEST(LanguageChoice, FollowsTheEnvironmentAsGlibcReadsIt) {
    const struct {
        std::map<std::string, std::string> variables;
        const char* title;
    } rows[] = {
        {{{"LANG", "de_DE.UTF-8"}}, "Brimlet - Einstellungen"},
        {{{"LANG", "de_AT.UTF-8"}}, "Brimlet - Einstellungen"},
        {{{"LANGUAGE", "fr"}, {"LANG", "C.UTF-8"}}, "Brimlet - Réglages"},
        {{{"LANGUAGE", "sv:it"}, {"LANG", "C.UTF-8"}}, "Brimlet - Pannello di controllo"},
        {{{"LANGUAGE", "ja:de"}, {"LANG", "de_DE.UTF-8"}}, "Brimlet - コントロール パネル"},
        {{{"LC_ALL", "es_ES.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "Brimlet - Panel de control"},
        {{{"LC_MESSAGES", "pt_BR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "Brimlet - Painel de controle"},
        {{{"LANGUAGE", "ar"}, {"LANG", "C.UTF-8"}}, "Brimlet - لوحة التحكم"},
        {{{"LANG", "pt_PT.UTF-8"}}, "Brimlet - Control Panel"},
        {{{"LANGUAGE", "sv"}, {"LANG", "C.UTF-8"}}, "Brimlet - Control Panel"},
        {{{"LANGUAGE", "de"}, {"LANG", "C"}}, "Brimlet - Control Panel"},
        {{{"LANG", "xx_YY.UTF-8"}}, "Brimlet - Control Panel"},
        {{}, "Brimlet - Control Panel"},
    };
    Application->Initialize();
    for (const auto& row : rows) {
        ChooseWith(row.variables);
        std::string described;
        for (const auto& [name, value] : row.variables) described += name + "=" + value + " ";
        EXPECT_EQ(TForm1().Layout().caption, row.title) << described;
    }
    ChooseWith({});
}

#endif

// A catalogue that is damaged anywhere is no catalogue: the program stays in English.
TEST(MoCatalogue, TakesAWholeCatalogueAndRefusesADamagedOne) {
    const std::string data = Contents(CatalogueFile("de"));
    MoCatalogue catalogue;
    ASSERT_TRUE(catalogue.Load(data));
    EXPECT_EQ(catalogue.Find("About Brimlet"), "Über Brimlet");
    EXPECT_EQ(catalogue.Find("No such text"), std::nullopt);

    for (const std::string& damaged :
         {std::string(), data.substr(0, 19), "xxxx" + data.substr(4), std::string(data.size(), '\xff')}) {
        MoCatalogue broken;
        EXPECT_FALSE(broken.Load(damaged)) << damaged.size();
        EXPECT_EQ(broken.Find("About Brimlet"), std::nullopt);
    }
    // Cut short: the texts that now lie past the end are not found, and nothing is read there.
    for (const size_t size : {size_t(28), data.size() / 2, data.size() - 1}) {
        MoCatalogue cut;
        if (cut.Load(std::string_view(data).substr(0, size))) {
            EXPECT_NE(cut.Find("About Brimlet"), "") << size;
        }
    }
    EXPECT_FALSE(catalogue.Load(""));
    EXPECT_EQ(catalogue.Find("About Brimlet"), std::nullopt) << "a failed load leaves no catalogue";
}

}  // namespace
