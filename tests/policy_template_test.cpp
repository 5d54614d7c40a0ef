// The Group Policy template against the program: its policies write the settings' values
// under the policy key, with the codes of the program's choices and the control panel's
// captions for them, so the template and the panel can never tell an administrator different things.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/mo_catalogue.h"
#include "settings/settings.h"
#include "windows/unit1.h"

namespace {

// Reads the whole file as bytes. If the file cannot be opened, this records a test failure and
// returns an empty string, which then fails every comparison that uses it.
std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Both files are read once, at static initialisation, from the directory the build passes in. The
// English texts are the reference for the other languages.
const std::string kDefinitions = Read(BRIMLET_POLICY_DIR "/brimlet.admx");
const std::string kTexts = Read(BRIMLET_POLICY_DIR "/en-US/brimlet.adml");

// The id goes into the pattern unescaped, so it must consist of plain word characters. A missing
// text returns a marker that names the id, so a failed comparison shows which text is absent.
std::string TextIn(const std::string& texts, const std::string& id) {
    std::smatch match;
    const std::regex string("<string id=\"" + id + "\">([^<]*)</string>");
    return std::regex_search(texts, match, string) ? match[1].str() : "(no text " + id + ")";
}

std::string Text(const std::string& id) {
    return TextIn(kTexts, id);
}

// The policy that sets VALUE: its key, and its choices as (code, caption) in their order.
struct Policy {
    std::string key;
    std::vector<std::pair<int32_t, std::string>> choices;
};

// Finds a Machine-class policy whose enum writes the named value. The pattern captures the
// policy's key, skips any elements between the policy's opening tag and the enum, and lazily
// captures the enum's body up to its first closing tag. With no match the result is an empty
// Policy, whose empty key fails the tests.
Policy PolicyFor(const std::string& value) {
    std::smatch policy;
    const std::regex definition(
        R"re(<policy [^>]*class="Machine"[^>]*key="([^"]*)"[^>]*>\s*(?:<(?!/?policy)[^>]*>\s*)*)re"
        R"re(<enum id="\w+" valueName=")re" +
        value + R"re("[^>]*>([\s\S]*?)</enum>)re");
    if (!std::regex_search(kDefinitions, policy, definition)) return {};
    Policy result{policy[1].str(), {}};
    const std::string items = policy[2].str();
    // Each item yields its display string id and its decimal code. The text is looked up in the
    // English texts, and the items keep the enum's order.
    const std::regex item(R"re(<item displayName="\$\(string\.(\w+)\)">\s*<value>\s*<decimal value="(\d+)"\s*/>)re");
    for (std::sregex_iterator it(items.begin(), items.end(), item), end; it != end; ++it)
        result.choices.emplace_back(std::stoi((*it)[2].str()), Text((*it)[1].str()));
    return result;
}

// Looks the button up by name in the control panel's layout. An unknown name returns a marker that
// fails the comparison.
std::string PanelCaption(const std::string& button) {
    for (const Component& row : Form1Layout)
        if (row.name == button) return row.caption;
    return "(no " + button + " in the panel)";
}

// Under Software\Policies, the key that the settings have under Software.
const std::string kTemplateKey =
    "Software\\Policies\\" + std::string(kSettingsKey).substr(std::string("Software\\").size());

// The codes come from the program's delay table and the captions from the panel's layout, both in
// the table's order. A template that differs in order, code or wording fails.
TEST(PolicyTemplate, IntervalIsThePanelsDelayChoices) {
    std::vector<std::pair<int32_t, std::string>> panel;
    for (const DelayChoice& choice : kDelayChoices) panel.emplace_back(choice.code, PanelCaption(choice.button));
    const Policy policy = PolicyFor(kDelayValue);
    EXPECT_EQ(policy.key, kTemplateKey);
    EXPECT_EQ(policy.choices, panel);
}

TEST(PolicyTemplate, SoundIsThePanelsOnAndOff) {
    // The sound's two choices: on takes RadioButton6's caption and off takes RadioButton7's.
    const std::vector<std::pair<int32_t, std::string>> panel{{kSoundOn, PanelCaption("RadioButton6")},
                                                             {kSoundOff, PanelCaption("RadioButton7")}};
    const Policy policy = PolicyFor(kSoundValue);
    EXPECT_EQ(policy.key, kTemplateKey);
    EXPECT_EQ(policy.choices, panel);
}

// A name the definitions use and the texts lack shows as the bare name in the editor.
TEST(PolicyTemplate, EveryNameHasItsText) {
    // Both string and presentation references are collected. Their kind decides which element the
    // texts must define.
    const std::regex reference(R"re(\$\((string|presentation)\.(\w+)\))re");
    for (std::sregex_iterator it(kDefinitions.begin(), kDefinitions.end(), reference), end; it != end; ++it) {
        const std::string kind = (*it)[1].str(), id = (*it)[2].str();
        const std::string definition =
            kind == "string" ? "<string id=\"" + id + "\">" : "<presentation id=\"" + id + "\">";
        EXPECT_NE(kTexts.find(definition), std::string::npos) << (*it)[0].str();
    }
}

TEST(PolicyTemplate, HoldWhenQuietHoldsOrShows) {
    const Policy policy = PolicyFor(kHoldWhenQuietValue);
    EXPECT_EQ(policy.key, kTemplateKey);
    // The hold choice carries the program's default code and the show choice carries 0, in that
    // order.
    const std::vector<std::pair<int32_t, std::string>> choices{{kDefaultHoldWhenQuiet,
                                                                "Hold them until the quiet ends"},
                                                               {0, "Show them at once"}};
    EXPECT_EQ(policy.choices, choices);
}

// Each language's texts: every text of the English ones, and the choices in the words that the
// panel shows in that language.
TEST(PolicyTemplate, EachLanguageHasEveryTextAndThePanelsWords) {
    // Each pair joins the folder of the template's texts with the name of the program's catalogue
    // for the same language.
    const std::pair<const char*, const char*> languages[] = {{"de-DE", "de"},    {"fr-FR", "fr"},    {"es-ES", "es"},
                                                             {"it-IT", "it"},    {"pt-BR", "pt_BR"}, {"nl-NL", "nl"},
                                                             {"pl-PL", "pl"},    {"ru-RU", "ru"},    {"ja-JP", "ja"},
                                                             {"zh-CN", "zh_CN"}, {"ar-SA", "ar"}};
    const std::regex id(R"re(<(string|presentation) id="(\w+)">)re");
    for (const auto& [culture, language] : languages) {
        const std::string texts = Read(BRIMLET_POLICY_DIR "/" + std::string(culture) + "/brimlet.adml");
        // Every string and presentation element of the English texts must appear verbatim, with
        // the same id and kind.
        for (std::sregex_iterator it(kTexts.begin(), kTexts.end(), id), end; it != end; ++it)
            EXPECT_NE(texts.find((*it)[0].str()), std::string::npos) << culture << " " << (*it)[0].str();
        const std::string catalogue = Read(BRIMLET_LOCALE_DIR "/" + std::string(language) + "/LC_MESSAGES/brimlet.mo");
        MoCatalogue words;
        ASSERT_TRUE(words.Load(catalogue)) << language;
        std::vector<std::pair<std::string, std::string>> choices{{"Sound_On", "RadioButton6"},
                                                                 {"Sound_Off", "RadioButton7"}};
        for (const DelayChoice& choice : kDelayChoices)
            choices.emplace_back("Delay_" + std::to_string(choice.minutes), choice.button);
        for (const auto& [text, button] : choices)
            EXPECT_EQ(TextIn(texts, text), words.Find(PanelCaption(button)).value_or("(untranslated)"))
                << culture << " " << text;
    }
}

}  // namespace
